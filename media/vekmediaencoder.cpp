/*
 * Writes one in-memory picture to a file and picks the encoder from the path's extension. PPM is
 * written directly here and takes RGB only, while JPEG goes to the media library, which also takes
 * an output size. Both overloads check the dimensions before they look at the extension, so a
 * refused picture creates no file. The flat functions at the end turn a null path away and forward
 * the rest.
 */
#include "vek/vekmediaencoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "media/vekmedia_codes.h"
#include "vek/vekbusiness.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekmedia/vekmedia.h"

namespace vek {
namespace {

constexpr char kTag[] = "vek.VEKMediaEncoderCreate";
constexpr char kSource[] = "vekmediaencoder";

// Lower case makes "a.JPG" and "a.jpg" choose the same encoder. The callers compare with "ppm" and
// "jpg", so the extension has to come without its dot.
std::string LowerExtension(const std::string& path) {
  std::string ext = FileExtName(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), ToLowerChar);
  return ext;
}

// Nothing is written for a picture that cannot be read safely: no data, a negative side, or more
// bytes than an int counts.
bool Readable(const unsigned char* data, int width, int height) {
  // Three bytes per pixel are counted whatever the format. The cast moves the product to long
  // long: 30000 x 30000 x 3 is 2,700,000,000 and is refused, while 26754 x 26754 x 3 is
  // 2,147,329,548 and just fits. A side of 0 passes.
  if (data != nullptr && width >= 0 && height >= 0 && static_cast<long long>(width) * height * 3 <= INT_MAX) {
    return true;
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the picture [%d,%d] is not valid", width, height);
  return false;
}

VEKErrorCode_ EncodeJpeg(const unsigned char* data, int width, int height, _VEKImgFmt fmt, int out_width,
                         int out_height, const std::string& path) {
  int code = 0;
  // The library has its own format numbers; a format without one is refused before the encoder is
  // called.
  if (!MediaFormatCode(fmt, &code)) return VEK_ERR_NOT_SUPPORTED;
  const int ret = EncoderImage(data, width, height, code, out_width, out_height, ToNativePath(path).c_str());
  if (ret != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "encoder jpg fail, ErrorCode = %d", ret);
    // Every encoder failure comes back as 3, whatever its cause; the log line keeps the library's
    // code.
    return VEK_ERR_NOT_SUPPORTED;
  }
  return VEK_OK;
}

VEKErrorCode_ WritePpm(const unsigned char* data, int width, int height, const std::string& path) {
  // Relies on the caller having checked the size and the RGB format. Binary mode keeps pixel bytes
  // of value 10 from being rewritten as line ends on platforms that translate text.
  FILE* file = FopenUtf8(path.c_str(), "wb");
  if (file == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "can not open the file[%s]", path.c_str());
    return VEK_ERR_WRONG_STATE;
  }
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  bool written = std::fprintf(file, "P6\n%d %d\n255\n", width, height) > 0;
  // An empty picture is a header alone and counts as written. A 4 x 2 picture needs exactly 24
  // bytes after the header, and a short write is a failure.
  written = written && (bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes);
  // fclose stands on the left so that it runs even after a failed write. Its result counts because
  // buffered bytes may fail to reach the disk only at this point.
  written = std::fclose(file) == 0 && written;
  if (!written) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "write the file[%s] failed", path.c_str());
    return VEK_ERR_WRONG_STATE;
  }
  return VEK_OK;
}

}  // namespace

VEKErrorCode_ VEKMediaEncodeImage(const unsigned char* data, int width, int height, _VEKImgFmt fmt,
                                  const std::string& path) {
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "encoder ths file[%s]", path.c_str());
  if (!Readable(data, width, height)) return VEK_ERR_INVALID_PARAM;
  const std::string ext = LowerExtension(path);
  if (ext == "ppm") {
    // WritePpm stores the bytes as they are, and P6 expects red, green, blue, so BGR would swap
    // colours and the NV formats hold too few bytes.
    if (fmt != VEKIMGFMT_RGB) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "pcm not support this img fmt[%d]", fmt);
      return VEK_ERR_NOT_SUPPORTED;
    }
    return WritePpm(data, width, height, path);
  }
  // Passing the input size as the output size asks for no scaling.
  if (ext == "jpg" || ext == "jpeg") return EncodeJpeg(data, width, height, fmt, width, height, path);
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "found no encoder");
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKMediaEncodeImage(const unsigned char* data, int width, int height, _VEKImgFmt fmt, int out_width,
                                  int out_height, const std::string& path) {
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "encoder ths file[%s]", path.c_str());
  // The second call reuses the check for the output size; data is simply tested again.
  if (!Readable(data, width, height) || !Readable(data, out_width, out_height)) return VEK_ERR_INVALID_PARAM;
  const std::string ext = LowerExtension(path);
  // PPM is not offered here, even when both sizes are equal, because WritePpm cannot scale.
  if (ext == "jpg" || ext == "jpeg") return EncodeJpeg(data, width, height, fmt, out_width, out_height, path);
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "found no encoder");
  return VEK_ERR_NOT_SUPPORTED;
}

}  // namespace vek

VEKErrorCode_ VEKMediaEncoder(const unsigned char* data, int width, int height, _VEKImgFmt fmt, const char* path) {
  // Building a std::string from a null pointer is undefined, so path is tested first. A null data
  // pointer is caught later by Readable.
  if (path == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::VEKMediaEncodeImage(data, width, height, fmt, std::string(path));
}

VEKErrorCode_ VEKMediaReshapeEncoder(const unsigned char* data, int width, int height, _VEKImgFmt fmt, int out_width,
                                     int out_height, const char* path) {
  if (path == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::VEKMediaEncodeImage(data, width, height, fmt, out_width, out_height, std::string(path));
}
