// The probe entry plug-in (see vekbiz_remotecalc_probe.h).
#include "framework/vekbiz_remotecalc_probe.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr char kTag[] = "vek.VEKProbeRemoteCalcEntry";
constexpr char kSource[] = "vekbiz_remotecalc_probe";

// An entry whose behaviour the client steers: it can invert a frame, wait, or end the process, and
// its Init can be told to be slow or to return a chosen code.
class ProbeEntry : public vek::VEKBizRemoteCalcEntry {
 public:
  VEKErrorCode_ Init(const Json::Value& ctx) override {
    VEKErrorCode_ ret = VEKBizRemoteCalcEntry::Init(ctx);
    if (ret != VEK_OK) return ret;
    const Json::Value& p = ctx["probe_param"];
    // The probe settings are optional; without them Init ends as the base class left it.
    if (!p.isObject()) return VEK_OK;
    if (p["init_sleep_ms"].isInt()) Sleep(p["init_sleep_ms"].asInt());
    // The base Init has already created the context, so a failing init_code still leaves something
    // for Uninit to release.
    return p["init_code"].isInt() ? p["init_code"].asInt() : VEK_OK;
  }

  VEKErrorCode_ DoProcess(unsigned custom_param, void** in, void** out) override {
    switch (custom_param) {
      case vek::probe::kInvert: {
        // frame_bytes came over the process boundary: it must fit both areas of the memory, whose
        // sizes the host puts in in[1] and out[1].
        const uint64_t in_bytes = in != nullptr && in[1] != nullptr ? *static_cast<const uint64_t*>(in[1]) : 0;
        const uint64_t out_bytes = out != nullptr && out[1] != nullptr ? *static_cast<const uint64_t*>(out[1]) : 0;
        // A missing size counts as 0, so with a positive frame_bytes passing the comparison also
        // proves that in and out are not null before element 0 is read. Areas of 100 and 80 bytes
        // refuse a frame of 90, because the smaller one decides.
        if (frame_bytes_ < 0 || static_cast<uint64_t>(frame_bytes_) > std::min(in_bytes, out_bytes) ||
            (frame_bytes_ > 0 && (in[0] == nullptr || out[0] == nullptr))) {
          VEKLOG(VEK_LOG_ERROR, kTag, kSource, "frame_bytes %d does not fit the shared memory (%llu, %llu)", frame_bytes_,
                 static_cast<unsigned long long>(in_bytes), static_cast<unsigned long long>(out_bytes));
          return VEK_ERR_INVALID_PARAM;
        }
        const auto* src = static_cast<const unsigned char*>(in[0]);
        auto* dst = static_cast<unsigned char*>(out[0]);
        // Each byte is mirrored within its range: 0 becomes 255 and 200 becomes 55.
        for (int i = 0; i < frame_bytes_; ++i) dst[i] = static_cast<unsigned char>(255 - src[i]);
        return VEK_OK;
      }
      case vek::probe::kSleep:
        Sleep(sleep_ms_);
        return VEK_OK;
      case vek::probe::kExit:
        // Ends the process at once, without destructors or exit handlers, so no reply is returned
        // from this call and no break is needed.
        _exit(vek::probe::kExitCode);
      default:
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "unknown command %u", custom_param);
        return VEK_ERR_INVALID_PARAM;
    }
  }

  VEKErrorCode_ UpdateRuntimeParam(const char* json) override {
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (json == nullptr || !reader->parse(json, json + std::strlen(json), &value, &errors) || !value.isObject()) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse runtime param failed");
      return VEK_ERR_WRONG_STATE;
    }
    // A field that is absent or not an int keeps its earlier value, so {"sleep_ms": 50} leaves
    // frame_bytes alone. Values last until the next update and apply to later DoProcess calls.
    if (value["frame_bytes"].isInt()) frame_bytes_ = value["frame_bytes"].asInt();
    if (value["sleep_ms"].isInt()) sleep_ms_ = value["sleep_ms"].asInt();
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "runtime param: frame_bytes %d, sleep_ms %d", frame_bytes_, sleep_ms_);
    return VEK_OK;
  }

 private:
  static void Sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // Until an update arrives both are 0, so a sleep command returns immediately.
  int frame_bytes_ = 0;
  int sleep_ms_ = 0;
};

vek::VEKBizRemoteCalcEntry* CreateProbe() { return new ProbeEntry(); }

// Registers the class when the remote host loads the plug-in.
const int g_registered = vek::RegisterBizRemoteCalcEntry(vek::probe::kBizType, &CreateProbe);

}  // namespace
