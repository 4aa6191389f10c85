// Face beauty and whitening: the local engine (synchronous, or on a worker one frame late), the
// remote client, and the support check.
#include "vek/vekfacebeauty.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "vek/vekbiz_remotecalc_entry.h"
#include "vek/vekbizcfg.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_remotecalc.h"

namespace vek {

namespace {

constexpr char kTag[] = "vek.VEKFaceBeauty";
constexpr char kSource[] = "vekfacebeauty";
constexpr int kLutFileBytes = 0x100000;  // a table file: 512 x 512 RGBA
constexpr char kLayerName[] = "face_beauty";
constexpr char kInputName[] = "Input_1";
// Upper limit of a single wait. Both sides test their flags again after each slice, so a missed
// notification costs at most about 50 ms.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

#define FB_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

// These modes take the "Lutu8" layer, the halved dimensions and the U8 data code in BuildNetwork.
bool IsHalfSizeMode(VEKRunningMode_ mode) { return mode == 12 || mode == 13; }

// Bytes of an NV12 / NV21 frame, or -1 when the size is not positive or the count passes int.
int SemiPlanarBytes(int width, int height) {
  if (width <= 0 || height <= 0) return -1;
  // Widened before multiplying, so that large sizes cannot overflow int on the way; 1920 x 1080
  // gives 3,110,400.
  const long long bytes = static_cast<long long>(width) * height * 3 / 2;
  return bytes > INT_MAX ? -1 : static_cast<int>(bytes);
}

// Builds the text of a one-key setting for VEKModelEngineConfig, such as {"beauty_level":5}.
std::string OneMember(const char* key, const Json::Value& value) {
  Json::Value object(Json::objectValue);
  object[key] = value;
  return Json::FastWriter().write(object);
}

}  // namespace

// ---- Local engine ----

VEKFaceBeautyEngineImp::VEKFaceBeautyEngineImp() = default;

VEKFaceBeautyEngineImp::~VEKFaceBeautyEngineImp() {
  // The flat API runs Uninit first; this only guards against a worker outliving its object.
  Release();
}

// Describes a model of two layers, the input and the table layer that reads it, and creates an
// engine from it. Init calls it on the caller's thread, and the worker calls it again after it has
// lost its engine. The description is released when adding a layer fails.
VEKErrorCode_ VEKFaceBeautyEngineImp::BuildNetwork(const Build& build, const void* lut, int beauty, int whiten,
                                                   void** engine) {
  VEKHANDLE desc = nullptr;
  VEKErrorCode_ ret = VEKGetModelDesc(&desc);
  if (ret != VEK_OK) return ret;
  const char* zeros[] = {"0", "0", "0"};
  const char* readers[] = {kLayerName};
  ret = VEKModelDescAddLayer(desc, "Input", 3, zeros, 0, nullptr, 1, readers, kInputName);
  if (ret != VEK_OK) {
    FB_LOG(VEK_LOG_ERROR, "VEKModelDescAddLayer:%d,%s", ret, "Input");
    VEKModelDescRelease(desc);
    return ret;
  }
  // Named strings are needed because params keeps only their character pointers; temporaries would
  // be gone before the layer is added.
  const std::string b = std::to_string(beauty), w = std::to_string(whiten);
  const char* params[] = {b.c_str(), w.c_str(), "512"};
  const char* bottoms[] = {kInputName};
  ret = VEKModelDescAddLayerWithBin(desc, IsHalfSizeMode(build.mode) ? "Lutu8" : "Lut", 3, params, build.lut_len, lut, 1,
                                    bottoms, 0, nullptr, kLayerName);
  if (ret != VEK_OK) {
    FB_LOG(VEK_LOG_ERROR, "VEKModelDescAddLayer:%d,%s", ret, "Lutu8");
    VEKModelDescRelease(desc);
    return ret;
  }
  // A 4:2:0 frame is six values per 2 x 2 block in the half-size modes.
  int dims[4] = {1, 4, build.height, build.width};
  int code = VEK_DATA_FB_TABLE;
  if (IsHalfSizeMode(build.mode)) {
    // A 1920 x 1080 frame becomes 1 x 6 x 540 x 960 here, against 1 x 4 x 1080 x 1920 in the other
    // modes.
    dims[1] = 6;
    dims[2] = build.height / 2;
    dims[3] = build.width / 2;
    code = VEK_DATA_FB_TABLE_U8;
  }
  const char* inputs[] = {kInputName};
  const char* outputs[] = {kLayerName};
  VEKModelEngineParam_ param;
  // Fields that are not set below are passed as zero.
  std::memset(&param, 0, sizeof(param));
  param.input_names = inputs;
  param.input_count = 1;
  param.output_names = outputs;
  param.output_count = 1;
  param.fixed_word = 1;
  param.input_dims = dims;
  param.running_mode = build.mode;
  param.input_data_code = code;
  param.output_data_code = code;
  param.model_desc = desc;
  param.model_name = kLayerName;
  width_ = build.width;
  height_ = build.height;
  if (GetEnableDefaultComplexMode()) return VEKModelEngineComplexCreate(build.ctx, &param, nullptr, 0, engine);
  return VEKModelEngineCreate(build.ctx, &param, engine);
}

// Reads the table into memory and hands over to Init. A file that cannot be opened is logged but
// does not stop the start: Init then runs with a table of zeros.
VEKErrorCode_ VEKFaceBeautyEngineImp::InitWithLutFile(void* ctx, int width, int height, int beauty_level,
                                                      int whiten_level, const char* lut_path, VEKRunningMode_ mode,
                                                      bool async) {
  if (lut_path == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the lut_path is null");
    return VEK_ERR_INVALID_PARAM;
  }
  std::vector<char> table(kLutFileBytes, 0);
  std::ifstream file;
  OpenIfstreamUtf8(file, lut_path, std::ios::binary);
  if (!file.is_open()) {
    FB_LOG(VEK_LOG_ERROR, "VEKFaceBeauty %s open failed", lut_path);
  } else {
    file.read(table.data(), kLutFileBytes);  // a short file leaves the rest zero
    file.close();
  }
  return Init(ctx, width, height, beauty_level, whiten_level, kLutFileBytes, table.data(), mode, async);
}

VEKErrorCode_ VEKFaceBeautyEngineImp::Init(void* ctx, int width, int height, int beauty_level, int whiten_level,
                                           int lut_len, const void* lut, VEKRunningMode_ mode, bool async) {
  // The arguments are checked before Release, so a call with bad values leaves a running engine
  // and its worker as they were.
  const int frame_bytes = SemiPlanarBytes(width, height);
  if (lut == nullptr || lut_len <= 0 || frame_bytes < 0) {
    FB_LOG(VEK_LOG_ERROR, "invalid init param, width:%d, height:%d, lut_len:%d", width, height, lut_len);
    return VEK_ERR_INVALID_PARAM;
  }
  // A second Init starts afresh: no second worker, nothing of the first left behind.
  Release();
  async_ = async;
  beauty_level_ = beauty_level;
  whiten_level_ = whiten_level;
  pool_ = std::make_shared<VEKBusinessMemPool>();
  // The worker may have to rebuild the engine long after Init has returned, when the caller's
  // table may be gone, so it needs this copy.
  lut_copy_ = static_cast<unsigned char*>(VEKMalloc(lut_len, pool_.get()));
  if (lut_copy_ == nullptr) return VEK_ERR_NO_MEMORY;
  std::memcpy(lut_copy_, lut, lut_len);
  lut_len_ = lut_len;
  const Build build{ctx, width, height, lut_len, mode};
  VEKErrorCode_ ret = BuildNetwork(build, lut, beauty_level, whiten_level, &engine_);
  if (ret != VEK_OK) {
    FB_LOG(VEK_LOG_ERROR, "VEKFaceBeauty  CreateEngine failed!");
    return ret;
  }
  frame_bytes_ = frame_bytes;
  input_buf_ = static_cast<unsigned char*>(VEKMalloc(frame_bytes, pool_.get()));
  output_buf_ = static_cast<unsigned char*>(VEKMalloc(frame_bytes, pool_.get()));
  if (input_buf_ == nullptr || output_buf_ == nullptr) return VEK_ERR_NO_MEMORY;
  // The frame flags, running_ and told_fmt_ are set before the thread is started, so the worker
  // never sees values from an earlier run.
  first_frame_ = true;
  frame_pending_ = false;
  output_ready_ = false;
  running_ = true;
  // Matches no format told so far, which makes the first TellFormat send its value to the new
  // engine.
  told_fmt_ = -1;
  if (!async) return VEK_OK;
  // Set before the thread exists, because the worker clears it when it ends; setting it afterwards
  // could overwrite that and leave a dead worker marked as alive.
  worker_alive_ = true;
  try {
    worker_ = std::thread(&VEKFaceBeautyEngineImp::WorkerLoop, this, build);
  } catch (const std::system_error& e) {
    FB_LOG(VEK_LOG_ERROR, "start the facebeauty worker failed: %s", e.what());
    worker_alive_ = false;
    // Without a thread there is nothing to join, so this only frees the buffers and the engine.
    Release();
    return VEK_ERR_WRONG_STATE;
  }
  return VEK_OK;
}

// The dimensions are fixed when the engine is built, so a new frame size takes another Init.
VEKErrorCode_ VEKFaceBeautyEngineImp::UpdateImgSize(int, int) { return VEK_ERR_NOT_SUPPORTED; }

// The order is fixed: first the worker is stopped and joined, then the buffers and the engine go,
// since the worker uses both until it ends. In synchronous mode there is no thread and the first
// part is skipped.
void VEKFaceBeautyEngineImp::Release() {
  if (worker_.joinable()) {
    running_ = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);  // the worker is waiting or will see running_
    }
    frame_cond_.notify_all();
    worker_.join();
  }
  if (pool_) {
    VEKFreeT(input_buf_, pool_.get());
    VEKFreeT(output_buf_, pool_.get());
    VEKFreeT(lut_copy_, pool_.get());
  }
  if (engine_ != nullptr) {
    VEKModelEngineDestroy(engine_);
    engine_ = nullptr;
  }
}

VEKErrorCode_ VEKFaceBeautyEngineImp::Uninit() {
  Release();
  return VEK_OK;
}

// Sends the format only when it differs from the last one told, so a steady stream configures the
// engine once. Each newly built engine needs told_fmt_ back at -1.
VEKErrorCode_ VEKFaceBeautyEngineImp::TellFormat(int fmt) {
  if (fmt == told_fmt_) return VEK_OK;
  told_fmt_ = fmt;
  return VEKModelEngineConfig(engine_, kLayerName, OneMember("frame_format", fmt).c_str());
}

VEKErrorCode_ VEKFaceBeautyEngineImp::Process(unsigned char* frame, _VEKImgFmt fmt) {
  if (frame == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the frame is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // Branches off before the test of engine_: in asynchronous mode the worker may have dropped the
  // engine and will rebuild it, so a null engine_ is no error there.
  if (async_) return ProcessAsync(frame, fmt);
  if (engine_ == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the engine is nil");
    return VEK_ERR_NOT_INIT;
  }
  if (fmt != VEKIMGFMT_RGB && fmt != VEKIMGFMT_BGR && fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) {
    FB_LOG(VEK_LOG_ERROR, "the imgfmt is not support");
    return VEK_ERR_NOT_SUPPORTED;
  }
  TellFormat(fmt);
  // The frame is input and output at once, so the result replaces the caller's picture.
  VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, &frame, &frame);
  // Both codes mean that no result came from this run, which the caller sees as success.
  if (ret == VEK_CORE_RESULT_SKIPPED || ret == VEK_CORE_OUTPUT_NOT_READY) return VEK_OK;
  if (ret != VEK_OK) FB_LOG(VEK_LOG_ERROR, "VEKModelEngineDoProcess failed, ret:%d", ret);
  return ret;
}

// Hands over the current frame and returns an earlier result in its place. Example: the first call
// passes in A and leaves it unchanged; if the worker has finished A by the second call, that call
// passes in B and returns with A's result in B's buffer.
VEKErrorCode_ VEKFaceBeautyEngineImp::ProcessAsync(unsigned char* frame, _VEKImgFmt fmt) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!worker_alive_) {
    FB_LOG(VEK_LOG_ERROR, "the facebeauty worker is not running");
    return VEK_ERR_WRONG_STATE;
  }
  // The hand-over buffers hold a 4:2:0 frame.
  if (fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) {
    FB_LOG(VEK_LOG_ERROR, "the imgfmt is not support");
    return VEK_ERR_NOT_SUPPORTED;
  }
  // Copied under the mutex, which the worker holds while the engine reads input_buf_, so a running
  // pass never sees half of a new frame.
  std::memcpy(input_buf_, frame, frame_bytes_);
  pending_fmt_ = fmt;
  frame_pending_ = true;
  if (first_frame_) {
    first_frame_ = false;
  } else {
    while (!output_ready_) {
      // A worker that has ended will not set output_ready_ any more, so without this test the loop
      // would wait forever.
      if (!worker_alive_) {
        FB_LOG(VEK_LOG_ERROR, "the facebeauty worker is not running");
        return VEK_ERR_WRONG_STATE;
      }
      result_cond_.wait_for(lock, kWaitSlice);
    }
    std::memcpy(frame, output_buf_, frame_bytes_);
    // Gives output_buf_ back to the worker, which starts no pass while an uncollected result lies
    // there.
    output_ready_ = false;
  }
  // Released before the notification, so that the woken worker can take the mutex at once.
  lock.unlock();
  frame_cond_.notify_all();
  return VEK_OK;
}

// Holds the mutex from the end of the wait to the end of the pass, engine run included.
// ProcessAsync and the setters therefore wait for a running pass, and none of them meets an engine
// that is being destroyed or rebuilt.
void VEKFaceBeautyEngineImp::WorkerLoop(Build build) {
  while (running_) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool stop = false;
    // A pass needs both a new frame and a collected result; with only the first, it would
    // overwrite output_buf_ before the caller has read it.
    while (!frame_pending_ || output_ready_) {
      frame_cond_.wait_for(lock, kWaitSlice);
      // After a wait, stopping comes before work: a frame that is still pending is not processed.
      if (!running_) {
        stop = true;
        break;
      }
    }
    if (stop) break;
    if (engine_ == nullptr) {
      // Dropped after code 21: rebuilt from the stored table and levels.
      told_fmt_ = -1;
      // The setters keep both levels current, so the new engine starts with the last ones set and
      // not with those given to Init.
      VEKErrorCode_ ret = BuildNetwork(build, lut_copy_, beauty_level_, whiten_level_, &engine_);
      if (ret != VEK_OK) {
        FB_LOG(VEK_LOG_ERROR, "rebuild the facebeauty engine failed, ret:%d", ret);
        // The frame passes through unprocessed and is marked ready, so the caller gets a picture
        // and its wait ends instead of hanging on a failed rebuild.
        std::memcpy(output_buf_, input_buf_, frame_bytes_);
        frame_pending_ = false;
        output_ready_ = true;
        result_cond_.notify_all();
        continue;
      }
    }
    TellFormat(pending_fmt_);
    const VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, &input_buf_, &output_buf_);
    if (ret == VEK_CORE_OUTPUT_NOT_READY) continue;  // the frame is still pending: run again
    if (ret != VEK_OK) {
      // With any other code than success the output buffer gets the untouched frame, so the caller
      // is not handed a stale result from an earlier pass.
      std::memcpy(output_buf_, input_buf_, frame_bytes_);
      // Only this code costs the engine. It is destroyed here, and the next frame finds engine_
      // null and rebuilds it.
      if (ret == VEK_CORE_ENGINE_LOST) {
        VEKModelEngineDestroy(engine_);
        engine_ = nullptr;
      }
    }
    frame_pending_ = false;
    output_ready_ = true;
    result_cond_.notify_all();
  }
  // Leaving the loop has released its lock, so taking the mutex again cannot deadlock. Clearing
  // the flag and notifying ends a wait in ProcessAsync with an error.
  std::lock_guard<std::mutex> guard(mutex_);
  worker_alive_ = false;
  result_cond_.notify_all();
}

// In asynchronous mode the caller must hold mutex_. The level is stored for a later rebuild; while
// the engine is missing, the call fails and the stored level stays as it was.
VEKErrorCode_ VEKFaceBeautyEngineImp::SendLevel(const char* key, int level, int* stored) {
  if (engine_ == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the engine is nil");
    return VEK_ERR_NOT_INIT;
  }
  VEKModelEngineConfig(engine_, kLayerName, OneMember(key, level).c_str());
  *stored = level;
  return VEK_OK;
}

// The lock keeps the change out of a running pass. Synchronous mode takes none, and neither does
// Process there, so the caller must not run the two at the same time.
VEKErrorCode_ VEKFaceBeautyEngineImp::SetWhiteningLevel(int level) {
  if (!async_) return SendLevel("whitening_level", level, &whiten_level_);
  std::lock_guard<std::mutex> guard(mutex_);
  return SendLevel("whitening_level", level, &whiten_level_);
}

VEKErrorCode_ VEKFaceBeautyEngineImp::SetBeautyLevel(int level) {
  if (!async_) return SendLevel("beauty_level", level, &beauty_level_);
  std::lock_guard<std::mutex> guard(mutex_);
  return SendLevel("beauty_level", level, &beauty_level_);
}

VEKErrorCode_ VEKFaceBeautyEngineImp::SetLut(const char* lut) {
  if (lut == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the lut is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // Created unlocked, so that one path serves both modes; the mutex is taken only when there is a
  // worker to keep out.
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (async_) lock.lock();
  if (engine_ == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the engine is nil");
    return VEK_ERR_NOT_INIT;
  }
  VEKModelEngineConfig(engine_, kLayerName, OneMember("face_whitening_lut", lut).c_str());
  return VEK_OK;
}

// ---- Remote client ----

namespace {

constexpr char kContainerKeySetting[] = "vek_facebeauty_container_proc_key";
constexpr char kTimeoutSetting[] = "fb_remote_calc_init_timeout";

// The setting's value; empty when it is absent.
std::string Setting(const char* key) {
  std::string value;
  if (VEKBizConfig::GetInstance()->GetBizKVConfig(key, value) != VEK_OK) value.clear();
  return value;
}

}  // namespace

// Puts all settings into one JSON text, starts the remote side with it and then sizes the shared
// memory. Only the path of the table is sent, not its content, and nothing here checks that the
// file exists.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::InitWithLutFile(void* ctx, int width, int height, int beauty_level,
                                                            int whiten_level, const char* lut_path,
                                                            VEKRunningMode_ mode, bool async) {
  if (lut_path == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the lut_path is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // Three bytes per pixel are tested, not one and a half, because that is the size
  // ResizeSharedMemory asks for.
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height * 3 > INT_MAX) {
    FB_LOG(VEK_LOG_ERROR, "invalid init param, width:%d, height:%d", width, height);
    return VEK_ERR_INVALID_PARAM;
  }
  width_ = width;
  height_ = height;
  Json::Value root(Json::objectValue);
  root["biz_type"] = VEK_BIZ_FACE_BEAUTY;
  Json::Value init_param;
  VEKErrorCode_ ret = GenerateInitParamJsonObject(ctx, mode, init_param);
  if (ret != VEK_OK) {
    FB_LOG(VEK_LOG_ERROR, "gen init_param json obj failed, ret:%d", ret);
    return ret;
  }
  root["init_param"] = init_param;
  Json::Value& fb = root["fb_param"];
  fb["width"] = width;
  fb["height"] = height;
  fb["beauty_level"] = beauty_level;
  fb["whiten_level"] = whiten_level;
  fb["running_mode"] = mode;
  fb["lut_file"] = lut_path;
  fb["is_async"] = async ? 1 : 0;
  const std::string text = root.toStyledString();
  // The record holds 32,768 bytes: a longer text would reach the child without its end.
  if (text.size() >= sizeof(_VEKRCParam::startup_json)) {
    FB_LOG(VEK_LOG_ERROR, "the startup json is too long:%zu", text.size());
    return VEK_ERR_INVALID_PARAM;
  }
  std::unique_ptr<_VEKRCParam> record(new _VEKRCParam());
  // The text is at least one byte shorter than its field, so the zeros written here also provide
  // its terminator.
  std::memset(record.get(), 0, sizeof(_VEKRCParam));
  // Writes through a plain pointer to the start of the record, so it relies on the layout of
  // _VEKRCParam and has to come after the memset, which would wipe the names.
  FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record.get()));
  std::memcpy(record->startup_json, text.data(), text.size());
  const std::string key = Setting(kContainerKeySetting);
  // At most the field: a key that fills it has no terminator, which the core allows for.
  std::memcpy(record->container_key, key.data(), std::min(key.size(), sizeof(record->container_key)));
  const std::string timeout = Setting(kTimeoutSetting);
  if (!timeout.empty()) {
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // make a good value look out of range.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(timeout.c_str(), &end, 10);
    // No digits were read. Text behind a number is accepted: "250ms" gives 250.
    if (end == timeout.c_str()) {
      FB_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is not number", timeout.c_str());
    } else if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
      FB_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is out of range", timeout.c_str());
    } else {
      // When the setting is absent or refused, the field keeps the zero from the memset and the
      // start goes on.
      record->init_timeout_ms = static_cast<int32_t>(value);
    }
  }
  ret = VEKRemoteCalcStartup(record.get(), &remote_handle_);
  if (ret != VEK_OK) {
    FB_LOG(VEK_LOG_ERROR, "startup remote calc failed, ret:%d", ret);
    return ret;
  }
  // If this fails, the remote side is already running and remote_handle_ stays set, so Uninit is
  // still needed.
  return ResizeSharedMemory(width, height);
}

// A table in memory cannot be passed to the remote side; InitWithLutFile is the way in.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::Init(void*, int, int, int, int, int, const void*, VEKRunningMode_, bool) {
  return VEK_ERR_NOT_SUPPORTED;
}

// Asks for the new size and then fetches the address again, since the old one need not hold after
// a change. shared_mem_ is replaced only when both calls succeed.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::ResizeSharedMemory(int width, int height) {
  _VEKRCMemInfo info;
  std::memset(&info, 0, sizeof(info));
  // Twice what a 4:2:0 frame takes: 6,220,800 bytes for 1920 x 1080, of which Process uses
  // 3,110,400.
  info.input_size = static_cast<uint64_t>(width) * height * 3;
  // No separate output area is asked for; Process reads the result from the place where it wrote
  // the frame.
  info.output_size = 0;
  info.input_count = 1;
  info.output_count = 1;
  VEKErrorCode_ ret = VEKRemoteCalcUpdateMemInfo(remote_handle_, &info);
  if (ret != VEK_OK) {
    FB_LOG(VEK_LOG_ERROR, "update meminfo failed, ret:%d", ret);
    return ret;
  }
  void* memory = nullptr;
  ret = VEKRemoteCalcGetSharedMem(remote_handle_, &memory);
  if (ret != VEK_OK) {
    FB_LOG(VEK_LOG_ERROR, "get shared ptr failed, ret:%d", ret);
    return ret;
  }
  shared_mem_ = static_cast<unsigned char*>(memory);
  return VEK_OK;
}

// The text is cut to the size of the field. The callers here send one or two numbers, and the
// zeroed record then terminates them.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::SendRuntimeParam(const char* json) {
  _VEKRCRuntimeParam param;
  std::memset(&param, 0, sizeof(param));
  std::memcpy(param.json, json, std::min(std::strlen(json), sizeof(param.json)));
  VEKErrorCode_ ret = VEKRemoteCalcUpdateRuntimeParam(remote_handle_, &param);
  if (ret != VEK_OK) FB_LOG(VEK_LOG_ERROR, "VEKRemoteCalcUpdateRuntimeParam failed, ret:%d", ret);
  return ret;
}

// Resizes the memory first and tells the remote side afterwards, so that the announced size
// already has its room. The size in use is not sent again.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::UpdateImgSize(int width, int height) {
  if (remote_handle_ == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the _remote_calc_handle is nullptr");
    return VEK_ERR_NOT_INIT;
  }
  if (width == width_ && height == height_) return VEK_OK;
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height * 3 > INT_MAX) {
    FB_LOG(VEK_LOG_ERROR, "invalid size, width:%d, height:%d", width, height);
    return VEK_ERR_INVALID_PARAM;
  }
  VEKErrorCode_ ret = ResizeSharedMemory(width, height);
  if (ret != VEK_OK) return ret;
  FB_LOG(VEK_LOG_INFO, "UpdateImgSize, width:%d, height:%d", width, height);
  Json::Value size(Json::objectValue);
  size["width"] = width;
  size["height"] = height;
  ret = SendRuntimeParam(size.toStyledString().c_str());
  if (ret != VEK_OK) return ret;
  // Stored only after both steps have succeeded. Otherwise a second try with the same size would
  // return early as if it were already in force.
  width_ = width;
  height_ = height;
  return VEK_OK;
}

// A second call finds no handle and returns VEK_ERR_NOT_INIT.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::Uninit() {
  if (remote_handle_ == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the _remote_calc_handle is nullptr");
    return VEK_ERR_NOT_INIT;
  }
  VEKRemoteCalcDestroy(remote_handle_);
  remote_handle_ = nullptr;
  // The memory was obtained through the handle just destroyed, so the pointer is forgotten and not
  // freed.
  shared_mem_ = nullptr;
  return VEK_OK;
}

// Copies the frame into shared memory, runs the remote step and copies the result back over the
// frame. The frame must hold width_ x height_ x 3 / 2 bytes. On an error the copy back is skipped
// and the caller's picture stays unchanged.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::Process(unsigned char* frame, _VEKImgFmt fmt) {
  if (remote_handle_ == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the _remote_calc_handle is nullptr");
    return VEK_ERR_NOT_INIT;
  }
  if (fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) {
    FB_LOG(VEK_LOG_ERROR, "the imgfmt:%d is not support", fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  if (frame == nullptr) {
    FB_LOG(VEK_LOG_ERROR, "the frame is null");
    return VEK_ERR_INVALID_PARAM;
  }
  const size_t bytes = static_cast<size_t>(width_) * height_ * 3 / 2;
  std::memcpy(shared_mem_, frame, bytes);
  VEKErrorCode_ ret = VEKRemoteCalcDoProcess(remote_handle_, fmt);
  if (ret != VEK_OK) {
    // A remote side that is not ready is left out of the log, but its code still reaches the
    // caller, unlike the local engine, which turns its own not-ready code into VEK_OK.
    if (ret != VEK_CORE_REMOTE_NOT_READY) FB_LOG(VEK_LOG_ERROR, "VEKRemoteCalcDoProcess failed, ret:%d", ret);
    return ret;
  }
  std::memcpy(frame, shared_mem_, bytes);
  return VEK_OK;
}

// The key matches the one in fb_param at startup and differs from "whitening_level", which the
// local engine takes.
VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::SetWhiteningLevel(int level) {
  Json::Value text(Json::objectValue);
  text["whiten_level"] = level;
  return SendRuntimeParam(text.toStyledString().c_str());
}

VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::SetBeautyLevel(int level) {
  Json::Value text(Json::objectValue);
  text["beauty_level"] = level;
  return SendRuntimeParam(text.toStyledString().c_str());
}

VEKErrorCode_ VEKFaceBeautyRemoteEngineImpl::SetLut(const char*) { return VEK_ERR_NOT_SUPPORTED; }

}  // namespace vek

// ---- Support check ----

namespace {

// The value of the last decimal number in the text; 0 when it holds no digit.
long LastNumber(const std::string& text) {
  // Each run of digits is read whole and the scan goes on behind it, so a later number replaces an
  // earlier one: "a12b7" gives 7.
  long last = 0;
  const char* p = text.c_str();
  while (*p != '\0') {
    if (*p >= '0' && *p <= '9') {
      char* end = nullptr;
      last = std::strtol(p, &end, 10);
      p = end;
    } else {
      ++p;
    }
  }
  return last;
}

// Field n (1 to 3) of "key:value," fields: after the n-th ':' and before the n-th ','.
std::string GpuField(const std::string& s, int n) {
  // Counts colons and commas separately, each from the start of the text. In
  // "a:ARM,b:x,c:Mali-G76," field 3 is "Mali-G76"; without the last comma it would be empty, and
  // GpuRule would report an unknown GPU.
  size_t colon = std::string::npos, comma = std::string::npos;
  for (int i = 0, from = 0; i < n; ++i) {
    colon = s.find(':', from);
    if (colon == std::string::npos) return std::string();
    from = static_cast<int>(colon) + 1;
  }
  for (int i = 0, from = 0; i < n; ++i) {
    comma = s.find(',', from);
    if (comma == std::string::npos) return std::string();
    from = static_cast<int>(comma) + 1;
  }
  // A comma before its colon leaves the rest of the text.
  if (comma < colon + 1) return s.substr(colon + 1);
  return s.substr(colon + 1, comma - colon - 1);
}

// The last number that directly follows a 'G', looked for from the second character on.
long MaliGeneration(const std::string& name) {
  // "Mali-G710 MC10" gives 710, because the 10 follows a C. The scan starts at 1 since it looks
  // back one character.
  long last = 0;
  size_t i = 1;
  while (i < name.size()) {
    if (name[i - 1] == 'G' && name[i] >= '0' && name[i] <= '9') {
      char* end = nullptr;
      last = std::strtol(name.c_str() + i, &end, 10);
      i = static_cast<size_t>(end - name.c_str());
    } else {
      ++i;
    }
  }
  return last;
}

VEKUnsupportedCode_ GpuRule() {
  const char* info = VEKGetGpuInfoString();
  const std::string s = info ? info : "";
  const std::string vendor = GpuField(s, 1), model = GpuField(s, 2), name = GpuField(s, 3);
  if (vendor.empty() || model.empty() || name.empty()) return VEK_UNSUPPORTED_GPU_UNKNOWN;
  if (vendor == "QUALCOMM") {
    const long v = LastNumber(model);
    // 330 is accepted below the threshold of 418, and 505 is refused although it lies above it.
    if ((v >= 418 || v == 330) && v != 505) return VEK_SUPPORTED;
  }
  // Also reached by a QUALCOMM model that the rule above has refused, which is then reported as
  // below the list.
  if (vendor != "ARM") return VEK_UNSUPPORTED_GPU_BELOW_LIST;
  if (name.size() < 6 || name.find("Mali-G") != 0) return VEK_UNSUPPORTED_GPU_UNKNOWN;
  const long g = MaliGeneration(name);
  // From 72 upwards everything passes; below that only 57 and 52 do, so 68 is refused.
  return g >= 72 || g == 57 || g == 52 ? VEK_SUPPORTED : VEK_UNSUPPORTED_GPU_BELOW_LIST;
}

VEKUnsupportedCode_ CpuRule() {
  const char* info = VEKGetCpuInfoString();
  const std::string s = info ? info : "";
  // The match is case-sensitive and looks only at the start; an empty or shorter text simply does
  // not match.
  if (s.compare(0, 5, "kirin") == 0) {
    const long k = LastNumber(s);
    // "kirin970" passes by the threshold, while 810 and 710 are single exceptions below it. A
    // refused kirin chip is logged twice, first with the number that was read.
    if (k >= 950 || k == 810 || k == 710) return VEK_SUPPORTED;
    VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "cpu:%s,%ld", s.c_str(), k);
  }
  VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "cpu:%s", s.c_str());
  return VEK_UNSUPPORTED_MODE;
}

}  // namespace

// The general check of the mode comes first, and its code is returned when it refuses. Modes 5 and
// 6 must then also pass the GPU list and mode 17 the CPU list, while 3, 4, 12 and 13 need nothing
// more.
VEKUnsupportedCode_ VEKFaceBeautyConfirmIsSupport(VEKRunningMode_ mode) {
  bool supported = false;
  VEKUnsupportedCode_ code = VEK_UNSUPPORTED_MODE;
  switch (mode) {
    case 3:
    case 4:
    case 12:
    case 13:
      VEKIsSupportModelRunningModeDetails(mode, &supported, &code);
      return supported ? VEK_SUPPORTED : code;
    case 5:
    case 6:
      VEKIsSupportModelRunningModeDetails(mode, &supported, &code);
      return supported ? GpuRule() : code;
    case 17:
      VEKIsSupportModelRunningModeDetails(mode, &supported, &code);
      return supported ? CpuRule() : code;
    default:  // 35, 36 and every other mode
      return VEK_UNSUPPORTED_MODE;
  }
}
