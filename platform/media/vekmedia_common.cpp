/*
 * Carries what the media calls share: settings, log lines, opening files, checks of frame
 * requests, output files and scaling. Each setting is an atomic filled from the environment on
 * first use and replaced by its setter, so a reader on another thread sees a whole value. Files
 * pass KindOfPath, then OpenInput, which hands an open demuxer to the caller. Decoded frames pass
 * Scaler::Scale, which converts into a staging frame of its own and copies packed rows to the
 * caller's buffer. A Scaler keeps its context and staging frame between calls, so one instance
 * serves one thread at a time.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/media/vekmedia_internal.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vekmedia {
namespace {

// ---- settings ----

int EnvInt(const char* name, int low, int high, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // The whole text must be a number within the range. For 1 to 16 with fallback 0, "8" gives 8,
  // while "8x", "0" and "17" give 0. A number too long for a long is clamped by strtol and so
  // falls out of range as well.
  if (*end != '\0' || v < low || v > high) return fallback;
  return static_cast<int>(v);
}

// The words are matched exactly and in lower case; an unset variable or another word leaves real
// hardware decoding.
int HardwareTestFromEnvironment() {
  const char* text = std::getenv("VEK_MEDIA_HW_TEST");
  if (text == nullptr) return VEKMEDIA_HW_REAL;
  if (std::strcmp(text, "emulate") == 0) return VEKMEDIA_HW_EMULATE;
  if (std::strcmp(text, "crash") == 0) return VEKMEDIA_HW_CRASH;
  if (std::strcmp(text, "hang") == 0) return VEKMEDIA_HW_HANG;
  return VEKMEDIA_HW_REAL;
}

// Distinct (package, core) pairs among the processors this process may run on.
int PhysicalCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // hardware_concurrency may answer 0 when it does not know, hence the floor of 1.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  std::set<std::pair<int, int>> cores;
  int logical = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    ++logical;
    std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::ifstream package(base + "physical_package_id"), core(base + "core_id");
    int p = -1, c = -1;
    // Without the topology entries cores cannot be told apart, so the allowed logical processors
    // are counted instead.
    if (!(package >> p) || !(core >> c)) return logical > 0 ? CPU_COUNT(&set) : 1;
    // Two hardware threads of one core give the same pair and count once: 8 logical processors on
    // 4 cores leave 4 pairs. The package belongs to the pair because core ids may repeat from one
    // package to the next.
    cores.emplace(p, c);
  }
  return cores.empty() ? 1 : static_cast<int>(cores.size());
}

constexpr int kMaxThreads = 16;  // libavcodec's own ceiling for automatic threading
constexpr int kDefaultQuality = 90;

std::atomic<int>& ThreadSetting() {
  // 0 stands for "not set" and makes DecoderThreads choose. The static is initialised once, at
  // first use, so a later change of the environment has no effect.
  static std::atomic<int> threads{EnvInt("VEK_MEDIA_THREADS", 1, kMaxThreads, 0)};
  return threads;
}
std::atomic<int>& QualitySetting() {
  static std::atomic<int> quality{EnvInt("VEK_MEDIA_JPEG_QUALITY", 1, 100, 0)};
  return quality;
}
std::atomic<int>& HardwareSetting() {
  static std::atomic<int> mode{HardwareTestFromEnvironment()};
  return mode;
}

// ---- logging ----

std::atomic<VEKMediaLogFunc> g_log{nullptr};
// Kept per thread, so that a hardware probe on one thread does not lower the level of errors that
// other threads report meanwhile.
thread_local bool t_hardware_probe = false;

bool HardwareProbeOnThisThread() { return t_hardware_probe; }

// libav's numbers grow as messages matter less, so the tests run from the worst upwards: fatal
// lies below AV_LOG_ERROR and gives 3, verbose lies below AV_LOG_DEBUG and gives 0, and trace is
// left for 4.
int MapAvLevel(int level) {
  if (level <= AV_LOG_ERROR) return 3;
  if (level <= AV_LOG_WARNING) return 2;
  if (level <= AV_LOG_INFO) return 1;
  if (level <= AV_LOG_DEBUG) return 0;
  return 4;
}

// libav hands lines over in pieces; each thread gathers its own until the newline.
void AvLogBridge(void* avcl, int level, const char* format, va_list args) {
  // libav leaves filtering to the callback. The test comes before a probe raises the level: at
  // libav's usual AV_LOG_INFO an error met while probing passes here and arrives as debug, while
  // the other order would drop it.
  if (level > av_log_get_level()) return;
  // Device types that do not open while a hardware decoder is looked for are expected: debug.
  if (HardwareProbeOnThisThread()) level = std::max(level, AV_LOG_DEBUG);
  VEKMediaLogFunc callback = g_log.load();
  if (callback == nullptr) return;
  thread_local std::string pending;
  thread_local int pending_level = AV_LOG_INFO;
  thread_local int print_prefix = 1;
  char piece[1024];
  // A line takes the level of its first piece; later pieces of the same line do not change it.
  if (pending.empty()) pending_level = level;
  // print_prefix carries over between calls: it tells libav whether the next piece begins a line
  // and so needs the component's prefix.
  av_log_format_line2(avcl, level, format, args, piece, sizeof(piece), &print_prefix);
  pending += piece;
  size_t newline;
  // One piece may finish several lines, or none, in which case the text waits in pending for the
  // next call.
  while ((newline = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    if (!line.empty()) callback(MapAvLevel(pending_level), line.c_str());
    // What follows the newline came with this call, so it starts a line of this call's level.
    pending_level = level;
  }
  // A line that never ends is still delivered, in pieces of bounded size.
  if (pending.size() > 4096) {
    callback(MapAvLevel(pending_level), pending.c_str());
    pending.clear();
  }
}

// Takes what follows the last dot of the whole path: "a/b.JPG" gives "jpg", and "dir.mp4/clip"
// gives "mp4/clip", which KindOfPath matches to no kind. A path without a dot gives an empty text.
std::string LowerExtension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  std::string ext = dot == nullptr ? std::string() : std::string(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The image demuxer that reads one picture of this type, chosen by the file's first bytes.
const char* StillDemuxer(const char* path) {
  // The content decides and not the extension, so a PNG picture named .jpg still opens. Each test
  // checks the number of bytes read first, so a shorter file does not match, and null covers both
  // an unreadable file and another format.
  unsigned char head[8] = {0};
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  size_t n = std::fread(head, 1, sizeof(head), f);
  std::fclose(f);
  if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "jpeg_pipe";
  if (n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return "png_pipe";
  if (n >= 2 && head[0] == 'B' && head[1] == 'M') return "bmp_pipe";
  return nullptr;
}

}  // namespace

int DecoderThreads() {
  int threads = ThreadSetting().load();
  if (threads > 0) return threads;
  // Counted once, when first needed without a setting; a later change of the process's processor
  // affinity is not noticed.
  static const int physical = std::min(PhysicalCores(), kMaxThreads);
  return physical;
}

int JpegQuality() {
  int quality = QualitySetting().load();
  return quality > 0 ? quality : kDefaultQuality;
}

int HardwareTest() { return HardwareSetting().load(); }

// The flag is set and cleared, not counted, so scopes must not be nested on a thread: the end of
// the inner one would end the outer one too.
HardwareProbeScope::HardwareProbeScope() { t_hardware_probe = true; }
HardwareProbeScope::~HardwareProbeScope() { t_hardware_probe = false; }

void Log(int level, const char* format, ...) {
  // The callback is loaded once and used from the local copy, so its removal by another thread
  // between the test and the call cannot lead to a call through null.
  VEKMediaLogFunc callback = g_log.load();
  if (callback == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 bytes is cut off, and the terminator always fits.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  callback(level, text);
}

bool HasLogCallback() { return g_log.load() != nullptr; }

// Judges by the name alone without touching the file; OpenInput then checks that the content fits
// the kind.
MediaKind KindOfPath(const char* path) {
  const std::string ext = LowerExtension(path);
  if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "bmp") return MediaKind::kStill;
  if (ext == "mp4" || ext == "mov") return MediaKind::kVideo;
  return MediaKind::kNone;
}

// On success the caller owns *out and closes it with avformat_close_input. On failure *out is null
// and whatever was opened on the way has been released here.
int OpenInput(const char* path, MediaKind kind, AVFormatContext** out) {
  *out = nullptr;
  if (kind == MediaKind::kNone) {
    Log(3, "not a media file this library reads: %s", path);
    return VEKMEDIA_ERR_UNSUPPORTED;
  }
  // libavformat's "mov" demuxer reads both the mp4 and the mov extension. For a still the demuxer
  // comes from the file's first bytes.
  const char* demuxer = kind == MediaKind::kVideo ? "mov" : StillDemuxer(path);
  if (demuxer == nullptr) {
    Log(3, "open %s failed: not a JPEG, PNG or BMP picture", path);
    return VEKMEDIA_ERR_OPEN;
  }
  const AVInputFormat* input = av_find_input_format(demuxer);
  AVFormatContext* fmt = avformat_alloc_context();
  if (input == nullptr || fmt == nullptr) {
    // Either of the two may be the one that failed; avformat_free_context accepts null.
    avformat_free_context(fmt);
    return VEKMEDIA_ERR_NO_MEMORY;
  }
  AVDictionary* options = nullptr;
  // Limits what the demuxer may open to local files, and enable_drefs 0 keeps a video's data
  // references from pulling in other files.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  if (kind == MediaKind::kVideo) av_dict_set(&options, "enable_drefs", "0", 0);
  // "file:" keeps a ':' in the path from naming another protocol.
  const std::string url = std::string("file:") + path;
  int ret = avformat_open_input(&fmt, url.c_str(), input, &options);
  av_dict_free(&options);
  // avformat_open_input has already freed the context when it fails, so nothing is closed here.
  // After the next step fails the context is open and must be closed.
  if (ret < 0) {
    char reason[128];
    av_strerror(ret, reason, sizeof(reason));
    Log(3, "open %s failed: %s", path, reason);
    return VEKMEDIA_ERR_OPEN;
  }
  ret = avformat_find_stream_info(fmt, nullptr);
  if (ret < 0) {
    Log(3, "open %s failed: no stream information", path);
    avformat_close_input(&fmt);
    return VEKMEDIA_ERR_OPEN;
  }
  *out = fmt;
  return VEKMEDIA_OK;
}

// Counts the packets of the stream up to the end or the first read error, without decoding them.
// The reading position is left there, so the caller has to rewind before decoding. A failed
// allocation gives 0, the same as a stream without packets.
int64_t CountFramesByDemuxing(AVFormatContext* fmt, int stream) {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return 0;
  int64_t count = 0;
  while (av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == stream) ++count;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return count;
}

int StreamRotation(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
  // av_display_rotation_get answers the counter-clockwise angle the matrix applies.
  const double theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // A matrix that cannot be resolved into an angle gives NaN, which lround must not receive.
  if (!std::isfinite(theta)) return 0;
  // Rounds to the nearest quarter turn and wraps it into 0 to 3. If libav answers 90, theta is
  // -90, the quarter is -1, then 3, and the result is 270; if it answers -90, the result is 90.
  long quarter = std::lround(theta / 90.0) % 4;
  if (quarter < 0) quarter += 4;
  return static_cast<int>(quarter) * 90;
}

// Answers -1 for an unknown code. The product is formed in 64 bits, since 50000 x 50000 pixels
// already exceed an int. 1920 x 1080 gives 6220800 bytes as RGB and 3110400 as NV12.
int64_t FrameBytes(int w, int h, int code) {
  const int64_t pixels = static_cast<int64_t>(w) * h;
  switch (code) {
    case VEKMEDIA_FMT_RGB:
    case VEKMEDIA_FMT_BGR:
      return pixels * 3;
    case VEKMEDIA_FMT_NV12:
    case VEKMEDIA_FMT_NV21:
      return pixels * 3 / 2;
    default:
      return -1;
  }
}

int CheckFrameRequest(int w, int h, int code) {
  // A 1 x 1 picture tests the code alone: known codes give 3 or 1 and unknown ones -1. An unknown
  // code is therefore reported as unsupported even when the size is wrong too.
  if (FrameBytes(1, 1, code) < 0) return VEKMEDIA_ERR_UNSUPPORTED;
  if (w <= 0 || h <= 0) return VEKMEDIA_ERR_INVALID_ARG;
  const bool semi_planar = code == VEKMEDIA_FMT_NV12 || code == VEKMEDIA_FMT_NV21;
  if (semi_planar && (w % 2 != 0 || h % 2 != 0)) return VEKMEDIA_ERR_INVALID_ARG;
  // libavutil handles buffer sizes as int. 30000 x 30000 is refused as RGB (2.7 billion bytes) but
  // passes as NV12 (1.35 billion).
  if (FrameBytes(w, h, code) > INT_MAX) return VEKMEDIA_ERR_INVALID_ARG;
  return VEKMEDIA_OK;
}

AVPixelFormat PixelFormatOfCode(int code) {
  switch (code) {
    case VEKMEDIA_FMT_RGB: return AV_PIX_FMT_RGB24;
    case VEKMEDIA_FMT_BGR: return AV_PIX_FMT_BGR24;
    case VEKMEDIA_FMT_NV12: return AV_PIX_FMT_NV12;
    case VEKMEDIA_FMT_NV21: return AV_PIX_FMT_NV21;
    default: return AV_PIX_FMT_NONE;
  }
}

// ---- output files ----

OutputFile::OutputFile(const std::string& path) : path_(path) {
  // The file is written under a temporary name beside its destination, so that the rename in
  // Commit stays within one directory. Process id and counter make the name distinct, and O_EXCL
  // refuses an existing file. Only that refusal is worth another name, up to 16 times; other
  // errors end the search.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temp_ = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    // 0666 under the process's umask, as any other file the host writes.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  // With no file created, the destructor must not remove whatever already bears the last name
  // tried. Write and Commit answer false from then on.
  if (fd_ < 0) temp_.clear();
}

// Removes an output that was not committed, also one whose rename failed. After a successful
// Commit the descriptor is -1 and the name empty, so nothing happens here.
OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped, and an
// interrupted call is repeated. Without an open file the answer is false even for zero bytes.
bool OutputFile::Write(const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (fd_ >= 0 && bytes > 0) {
    const ssize_t n = ::write(fd_, p, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return false;
  // Closing comes before the rename because close can still report a failed write, and such a file
  // must not reach path_. The descriptor is given up either way, so the destructor does not close
  // it twice.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!closed || ::rename(temp_.c_str(), path_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

// ---- scaling ----

Scaler::~Scaler() {
  sws_freeContext(context_);
  av_frame_free(&staging_);
  // part_ only borrows plane pointers and holds no buffers, so freeing it leaves the source
  // frame's pixels alone.
  av_frame_free(&part_);
}

namespace {

bool IsFullRangeFormat(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

// The full-range twin formats of libavcodec's JPEG decoder as their plain forms: the range is
// handed to the scaler on its own.
int PlainYuvFormat(int format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

// An unspecified colour space, like others not listed, is treated as BT.601.
int SwsColorspace(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU601;
  }
}

}  // namespace

namespace {

// A window of an unscaled frame of 8-bit planar or semi-planar YUV: the planes' pointers moved to
// its corner, so that the scaler converts the window alone (each output pixel of an unscaled
// conversion depends on its own source pixel only). False for other formats and for a corner
// that splits a chroma sample.
bool WindowOfSource(const AVFrame* src, int x, int y, const uint8_t* planes[4]) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
  // Moving a pointer to a pixel needs whole-byte samples laid out in planes or pairs, so hardware
  // surfaces, RGB, palettes, bit-packed formats and grey are left to the way that converts the
  // whole picture.
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                         AV_PIX_FMT_FLAG_BITSTREAM)) != 0 ||
      desc->nb_components < 3) {
    return false;
  }
  // With 4:2:0 chroma both shifts are 1 and an odd x or y is refused; with 4:4:4 both are 0 and
  // each corner passes.
  if (x % (1 << desc->log2_chroma_w) != 0 || y % (1 << desc->log2_chroma_h) != 0) return false;
  int step[4] = {0, 0, 0, 0};
  bool chroma[4] = {false, false, false, false};
  for (int k = 0; k < desc->nb_components; ++k) {
    const AVComponentDescriptor& comp = desc->comp[k];
    if (comp.depth != 8 || comp.plane < 0 || comp.plane > 3) return false;
    // The distance in bytes between neighbouring samples of a plane: 1 for luma, 2 for the
    // interleaved chroma plane of NV12. A plane left at 0 is unused.
    step[comp.plane] = std::max(step[comp.plane], comp.step);
    // Components 1 and 2 are the chroma; an alpha plane has the resolution of luma and is not
    // shifted.
    if (k == 1 || k == 2) chroma[comp.plane] = true;
  }
  for (int p = 0; p < 4; ++p) {
    planes[p] = nullptr;
    if (step[p] == 0) continue;
    if (src->data[p] == nullptr) return false;
    const int px = chroma[p] ? x >> desc->log2_chroma_w : x;
    const int py = chroma[p] ? y >> desc->log2_chroma_h : y;
    // For NV12 and the corner (10, 6), luma starts 6 rows down and 10 bytes in. Chroma has px 5
    // and py 3, so it starts 3 rows down and 5 * 2 = 10 bytes in.
    planes[p] = src->data[p] + static_cast<ptrdiff_t>(py) * src->linesize[p] + static_cast<ptrdiff_t>(px) * step[p];
  }
  return true;
}

}  // namespace

// Without a window dst receives the whole w x h picture, with one only the window's rows. The
// caller checks sizes and window beforehand and provides a dst large enough for them, as no length
// is passed here.
int Scaler::Scale(const AVFrame* src, int w, int h, AVPixelFormat dst_format, bool full_range, uint8_t* dst,
                  const Window* window) {
  // A frame that holds no picture has width 0 and ends here as a decode error.
  if (src == nullptr || src->width <= 0 || src->height <= 0) return VEKMEDIA_ERR_DECODE;
  const uint8_t* planes[4];
  if (window != nullptr && w == src->width && h == src->height && WindowOfSource(src, window->x, window->y, planes)) {
    // Unscaled: the window is converted alone, as a frame of its own.
    if (part_ == nullptr) part_ = av_frame_alloc();
    if (part_ == nullptr) return VEKMEDIA_ERR_NO_MEMORY;
    AVFrame* part = part_;  // the caller's planes, not owned
    part->format = src->format;
    part->width = window->w;
    part->height = window->h;
    // Range and colour space must come along, since the call below chooses its conversion from
    // them.
    part->color_range = src->color_range;
    part->colorspace = src->colorspace;
    for (int p = 0; p < 4; ++p) {
      part->data[p] = const_cast<uint8_t*>(planes[p]);
      part->linesize[p] = src->linesize[p];
    }
    // The window now is the whole picture and is passed as null, so the call goes one level deep.
    // Context and staging frame then take the window's size.
    return Scale(part, window->w, window->h, dst_format, full_range, dst, nullptr);
  }
  const AVPixelFormat src_format = static_cast<AVPixelFormat>(src->format);
  const int src_range = (src->color_range == AVCOL_RANGE_JPEG || IsFullRangeFormat(src_format)) ? 1 : 0;
  const int dst_range = full_range ? 1 : 0;
  const int space = SwsColorspace(src->colorspace);
  // The key holds everything the context is built from. Successive frames of one shape reuse the
  // context, and any difference, such as another output size, rebuilds it.
  const Key key{src->width, src->height, src_format, src_range, space, w, h, dst_format, dst_range};
  if (context_ == nullptr || !(key == key_)) {
    sws_freeContext(context_);
    context_ = Create(key);
    key_ = key;
    if (context_ == nullptr) {
      Log(3, "no scaler from %s %dx%d to %s %dx%d", av_get_pix_fmt_name(src_format), src->width, src->height,
          av_get_pix_fmt_name(dst_format), w, h);
      return VEKMEDIA_ERR_UNSUPPORTED;
    }
  }
  if (staging_ == nullptr || staging_->width != w || staging_->height != h || staging_->format != dst_format) {
    av_frame_free(&staging_);
    staging_ = av_frame_alloc();
    if (staging_ == nullptr) return VEKMEDIA_ERR_NO_MEMORY;
    staging_->width = w;
    staging_->height = h;
    staging_->format = dst_format;
    // swscale may write beyond the visible end of a row, so it gets a frame with rows aligned to
    // 64 bytes, and dst receives just the packed bytes afterwards.
    if (av_frame_get_buffer(staging_, 64) < 0) {
      // Dropped at once, or the next call would find a frame of the right size and format that has
      // no planes.
      av_frame_free(&staging_);
      return VEKMEDIA_ERR_NO_MEMORY;
    }
  }
  // sws_scale answers the number of rows written, which is h for a whole picture.
  if (sws_scale(context_, src->data, src->linesize, 0, src->height, staging_->data, staging_->linesize) != h) {
    Log(3, "scaling to %dx%d failed", w, h);
    return VEKMEDIA_ERR_DECODE;
  }
  if (window != nullptr) {
    // The window's rows straight from the staging frame: one copy of what is kept.
    const bool semi = dst_format == AV_PIX_FMT_NV12 || dst_format == AV_PIX_FMT_NV21;
    const size_t pixel = semi ? 1 : 3;
    // The same row length serves both planes of NV12 and NV21: w luma bytes, and w / 2 chroma
    // pairs of two bytes.
    const size_t row = static_cast<size_t>(window->w) * pixel;
    for (int r = 0; r < window->h; ++r) {
      std::memcpy(dst + r * row, staging_->data[0] + static_cast<ptrdiff_t>(window->y + r) * staging_->linesize[0] +
                                     static_cast<size_t>(window->x) * pixel,
                  row);
    }
    if (semi) {
      // Chroma follows the window's luma directly. A 4 x 2 window at (2, 2) takes 8 luma bytes
      // from rows 2 and 3, then 4 bytes from chroma row 1 starting at byte 2, which is pair 1: 12
      // bytes in all.
      uint8_t* chroma = dst + static_cast<size_t>(window->w) * window->h;
      for (int r = 0; r < window->h / 2; ++r) {
        std::memcpy(chroma + r * row,
                    staging_->data[1] + static_cast<ptrdiff_t>(window->y / 2 + r) * staging_->linesize[1] + window->x,
                    row);
      }
    }
    return VEKMEDIA_OK;
  }
  // Alignment 1 means rows without padding, the layout that FrameBytes counts.
  const int bytes = av_image_get_buffer_size(dst_format, w, h, 1);
  if (bytes < 0 || av_image_copy_to_buffer(dst, bytes, staging_->data, staging_->linesize, dst_format, w, h, 1) < 0) {
    return VEKMEDIA_ERR_DECODE;
  }
  return VEKMEDIA_OK;
}

// The ranges are options of the context before it is initialised: set afterwards, they would not
// stop swscale from picking a same-size converter that copies the values without changing range.
SwsContext* Scaler::Create(const Key& key) {
  SwsContext* context = sws_alloc_context();
  if (context == nullptr) return nullptr;
  av_opt_set_int(context, "srcw", key.src_w, 0);
  av_opt_set_int(context, "srch", key.src_h, 0);
  av_opt_set_int(context, "src_format", PlainYuvFormat(key.src_format), 0);
  av_opt_set_int(context, "src_range", key.src_range, 0);
  av_opt_set_int(context, "dstw", key.dst_w, 0);
  av_opt_set_int(context, "dsth", key.dst_h, 0);
  av_opt_set_int(context, "dst_format", key.dst_format, 0);
  av_opt_set_int(context, "dst_range", key.dst_range, 0);
  av_opt_set_int(context, "sws_flags", SWS_BILINEAR, 0);
  if (sws_init_context(context, nullptr, nullptr) < 0) {
    sws_freeContext(context);
    return nullptr;
  }
  int* inv_table = nullptr;
  int* table = nullptr;
  int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
  // Only the matrices are replaced: the source's follows its colour space and the output side gets
  // BT.601. Ranges, brightness, contrast and saturation are read first so that they can be passed
  // back unchanged. Where swscale offers no such details, the context stays as initialised.
  if (sws_getColorspaceDetails(context, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                               &saturation) >= 0) {
    sws_setColorspaceDetails(context, sws_getCoefficients(key.space), src_range, sws_getCoefficients(SWS_CS_ITU601),
                             dst_range, brightness, contrast, saturation);
  }
  return context;
}

}  // namespace vekmedia

// ---- settings and logging calls ----

int VEKMediaSetLogFuncSimple(VEKMediaLogFunc callback) {
  static std::mutex lock;
  // Two stores belong together here. Without the lock, two concurrent calls could leave the bridge
  // installed with a null callback, or a callback without the bridge.
  std::lock_guard<std::mutex> guard(lock);
  vekmedia::g_log.store(callback);
  av_log_set_callback(callback != nullptr ? vekmedia::AvLogBridge : av_log_default_callback);
  return VEKMEDIA_OK;
}

void VEKMediaSetDecoderThreads(int threads) {
  // 40 is stored as 16 and -3 as 0, which means the default.
  vekmedia::ThreadSetting().store(std::clamp(threads, 0, vekmedia::kMaxThreads));
}
// Answers the number in effect, so after a 0 the caller reads the counted cores and not 0.
int VEKMediaGetDecoderThreads(void) { return vekmedia::DecoderThreads(); }

// 150 is stored as 100; -5 is stored as 0, for which JpegQuality answers 90.
void VEKMediaSetJpegQuality(int quality) { vekmedia::QualitySetting().store(std::clamp(quality, 0, 100)); }
int VEKMediaGetJpegQuality(void) { return vekmedia::JpegQuality(); }

void VEKMediaSetHardwareTest(int mode) {
  // An unknown mode becomes the real one. Clamping would turn a 9 into the mode that hangs.
  vekmedia::HardwareSetting().store(mode >= VEKMEDIA_HW_REAL && mode <= VEKMEDIA_HW_HANG ? mode : VEKMEDIA_HW_REAL);
}
int VEKMediaGetHardwareTest(void) { return vekmedia::HardwareTest(); }
