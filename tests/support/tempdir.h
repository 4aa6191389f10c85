// A fresh directory for one test, removed with everything in it when the object goes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vek {
namespace test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vek_test_XXXXXX").string();
    char* made = ::mkdtemp(&pattern[0]);
    path_ = made ? std::string(made) : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path/name, with '/' (the native separator).
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes bytes to path/name (creating sub-directories) and answers the full path.
  std::string Write(const std::string& name, const std::string& bytes = "x") const {
    std::filesystem::path p = std::filesystem::u8path(File(name));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    return p.string();
  }

 private:
  std::string path_;
};

}  // namespace test
}  // namespace vek
