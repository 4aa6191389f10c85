// The base of every feature: init state, inference context, engine handle, blob names and sizes,
// normalisation constants, model directory and an embedded scratch pool. Also the model-file
// lookup and the UTF-8 file helpers through which every path is opened.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "vek/vekdefs.h"
#include "vek/veksystematic.h"
#include "vekcore/vekcore_engine.h"

namespace vek {

enum : int { VEK_STATE_NONE = 0, VEK_STATE_BUSY = 1, VEK_STATE_READY = 2 };

class VEK_API VEKBusiness {
 public:
  VEKBusiness();
  virtual ~VEKBusiness();
  VEKBusiness(const VEKBusiness&) = delete;
  VEKBusiness& operator=(const VEKBusiness&) = delete;

  // Resolves the files of a network whose files share the prefix base (directory + base name):
  // bin = base.bin (must open), param = the first of base.json, base.param, base.xml that opens,
  // each also tried with ".en2" and ".en" behind it.
  static bool ConfirmModelFile(std::string base, std::string& param, std::string& bin);
  // The same, plus table = base_table.json (must open) of an 8-bit quantised model.
  static bool ConfirmModelFile(std::string base, std::string& param, std::string& bin, std::string& table);
  static bool UpdateModelBin(std::string base, std::string& bin);
  static bool UpdateModelParam(std::string base, std::string& param);
  static bool UpdateModelTable(std::string base, std::string& table);

 protected:
  int state_ = VEK_STATE_NONE;
  void* context_ = nullptr;
  void* engine_ = nullptr;
  unsigned char* work_buf_ = nullptr;
  float* input_bufs_[2] = {nullptr, nullptr};  // handed to the engine as its input array
  float* output_buf_ = nullptr;                // handed to the engine as a one-element array
  std::string model_dir_;
  std::string input_blob_name_;
  std::string output_blob_name_;
  int input_width_ = 0, input_height_ = 0, input_channels_ = 0;
  int output_width_ = 0, output_height_ = 0, output_channels_ = 0;
  float mean_[3] = {0, 0, 0};
  float scale_[3] = {0, 0, 0};
  VEKBusinessMemPool pool_;
};

// name, then name + ".en2", then name + ".en": the first that opens is written to out.
VEK_API bool FindModelFileVariant(const std::string& name, std::string& out);

// File access on UTF-8 paths. On this platform paths are opened as their UTF-8 bytes, with the
// backslash that joins a model directory and a file name read as a separator.
VEK_API void OpenIfstreamUtf8(std::ifstream& stream, const std::string& path, int mode);
VEK_API bool IsFileOpenableUtf8(const std::string& path);
VEK_API std::wstring Utf8ToWString(const std::string& text);
VEK_API FILE* FopenUtf8(const char* path, const char* mode);

// Whether a file name read from a model directory's configuration may be joined to that
// directory: a single name, with no '/' or '\\' and no "..", so that a configuration file can
// never reach outside its own directory. Empty names are refused too. Callers log and refuse.
VEK_API bool IsPlainModelFileName(const std::string& name);

// directory + "\" + name, the form every model-directory path takes.
inline std::string ModelDirFile(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

}  // namespace vek
