#include "vek/vekbusiness.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include "vekcore/vekcore_file.h"

namespace vek {

VEKBusiness::VEKBusiness() = default;
VEKBusiness::~VEKBusiness() = default;

namespace {

// Paths that must name a file take regular files only: a directory named like a model file is not
// a model (fopen and ifstream both open directories here).
bool IsRegular(const std::string& native_path) {
  struct stat st;
  return ::stat(native_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The openers refuse a directory, which would open and then fail (or throw) on the first read;
// other kinds (a pipe a caller hands over on purpose) open as the C library opens them.
bool IsDirectory(const std::string& native_path) {
  struct stat st;
  return ::stat(native_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The open test of the Update functions: fopen for reading, closed again at once.
bool Opens(const std::string& path) {
  if (!IsRegular(ToNativePath(path))) return false;
  FILE* f = FopenUtf8(path.c_str(), "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

bool FindStructureFile(const std::string& base, std::string& param) {
  param.clear();
  for (const char* ext : {".json", ".param", ".xml"}) {
    if (FindModelFileVariant(base + ext, param)) return true;
  }
  return false;
}

}  // namespace

bool IsPlainModelFileName(const std::string& name) {
  if (name.empty()) return false;
  if (name.find_first_of("/\\") != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  return name.find("..") == std::string::npos;
}

bool FindModelFileVariant(const std::string& name, std::string& out) {
  out.clear();
  for (const char* suffix : {"", ".en2", ".en"}) {
    std::string candidate = name + suffix;
    if (IsFileOpenableUtf8(candidate)) {
      out = candidate;
      return true;
    }
  }
  return false;
}

bool VEKBusiness::ConfirmModelFile(std::string base, std::string& param, std::string& bin) {
  param.clear();
  bin.clear();
  if (!IsFileOpenableUtf8(base + ".bin")) return false;
  bin = base + ".bin";
  return FindStructureFile(base, param);
}

bool VEKBusiness::ConfirmModelFile(std::string base, std::string& param, std::string& bin, std::string& table) {
  if (!ConfirmModelFile(base, param, bin)) return false;
  table.clear();
  if (!Opens(base + "_table.json")) return false;
  table = base + "_table.json";
  return true;
}

bool VEKBusiness::UpdateModelBin(std::string base, std::string& bin) {
  if (!Opens(base + ".bin")) return false;
  bin = base + ".bin";
  return true;
}

bool VEKBusiness::UpdateModelParam(std::string base, std::string& param) { return FindStructureFile(base, param); }

bool VEKBusiness::UpdateModelTable(std::string base, std::string& table) {
  if (!Opens(base + "_table.json")) return false;
  table = base + "_table.json";
  return true;
}

void OpenIfstreamUtf8(std::ifstream& stream, const std::string& path, int mode) {
  if (stream.is_open()) {
    stream.setstate(std::ios_base::failbit);
    return;
  }
  const std::string native = ToNativePath(path);
  if (IsDirectory(native)) {
    stream.setstate(std::ios_base::failbit);
    return;
  }
  stream.open(native, static_cast<std::ios_base::openmode>(mode) | std::ios_base::in);
}

bool IsFileOpenableUtf8(const std::string& path) {
  if (!IsRegular(ToNativePath(path))) return false;
  std::ifstream stream;
  OpenIfstreamUtf8(stream, path, std::ios_base::binary);
  return stream.is_open();
}

std::wstring Utf8ToWString(const std::string& text) {
  // wchar_t holds whole code points here; conversion stops at the first invalid sequence.
  std::wstring out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0 || cp == 0) break;
    out.push_back(static_cast<wchar_t>(cp));
    p += n;
    left -= n;
  }
  return out;
}

FILE* FopenUtf8(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  const std::string native = ToNativePath(path);
  if (IsDirectory(native)) return nullptr;
  return std::fopen(native.c_str(), mode);
}

}  // namespace vek
