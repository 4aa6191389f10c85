// Public image functions: file names, raw RGB files and box texts.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- File names, raw RGB files and box texts ----

std::string FileExtName(const std::string& path) {
  // Only the last dot counts, so "a.tar.gz" gives "gz". A path without a dot and one ending in a
  // dot both give an empty string.
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string GetDirPath(const std::string& path) {
  // The slash itself is dropped: "a/b/c.png" gives "a/b". Both "c.png" and "/c.png" give an empty
  // string, so the result alone can't tell them apart.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The cast matters where char is signed: std::tolower is undefined for negative values other than
// EOF, which bytes above 127 would become.
int ToLowerChar(char c) { return std::tolower(static_cast<unsigned char>(c)); }

namespace {

// The bytes are joined as unsigned so that shifting the top one can't overflow a signed int. For
// example, 80 02 00 00 in hex gives 640, and four FF bytes give -1.
int32_t LittleEndianInt32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// On failure the outputs may already have changed: w and h are set before they are checked, and
// pixels may have been resized if the final read falls short.
bool ParseRawRGBFile(const std::string& path, std::vector<unsigned char>& pixels, int& w, int& h) {
  constexpr int kHeaderBytes = 40;
  std::ifstream in;
  OpenIfstreamUtf8(in, path, std::ios_base::binary);
  if (!in.is_open()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "open the file:%s, failed", path.c_str());
    return false;
  }
  unsigned char header[kHeaderBytes];
  in.read(reinterpret_cast<char*>(header), kHeaderBytes);
  if (in.gcount() != kHeaderBytes) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read the header failed, file_path:%s", path.c_str());
    return false;
  }
  w = LittleEndianInt32(header + 4);
  h = LittleEndianInt32(header + 8);
  // The header is outside input: its size is checked, in 64 bits and against the image cap, before
  // anything is allocated for it.
  uint64_t bytes = 0;
  if (w <= 0 || h <= 0 || !CheckedSize({uint64_t(w), uint64_t(h), 3}, GetMaxImageBytes(), &bytes) ||
      bytes > static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max())) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "invalid image size [%d,%d] in the header, file_path:%s", w, h, path.c_str());
    return false;
  }
  // The remaining length is measured by seeking to the end and back, so a short file with a large
  // size in its header is refused before the buffer grows.
  const std::streamoff data_begin = in.tellg();
  in.seekg(0, std::ios_base::end);
  const std::streamoff file_end = in.tellg();
  in.seekg(data_begin);
  // A 2 x 2 image needs 12 bytes after the 40-byte header, so a file of 51 bytes fails. Extra
  // bytes at the end are accepted and ignored.
  if (data_begin < 0 || file_end < 0 || !in || static_cast<uint64_t>(file_end - data_begin) < bytes) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read the contents failed, file_path:%s", path.c_str());
    return false;
  }
  try {
    pixels.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read the contents failed, file_path:%s", path.c_str());
    return false;
  }
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(bytes));
  if (static_cast<uint64_t>(in.gcount()) != bytes) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read the contents failed, file_path:%s", path.c_str());
    return false;
  }
  return true;
}

std::string StringWithBox(VEKSSDBox_ box) {
  constexpr char kFormat[] = "box-rc(%f,%f,%f,%f),prob(%f),idx(%d)";
  // The first call writes nothing and returns the length without the terminator. Both calls must
  // get the same format and arguments, or the text would not fit its string.
  const int length =
      std::snprintf(nullptr, 0, kFormat, box.box.left, box.box.top, box.box.width, box.box.height, box.prob, box.idx);
  if (length < 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  // The extra 1 leaves room for the terminator, which lands on the string's own closing null;
  // without it the last character would be cut.
  std::snprintf(&text[0], text.size() + 1, kFormat, box.box.left, box.box.top, box.box.width, box.box.height, box.prob,
                box.idx);
  return text;
}

}  // namespace vek
