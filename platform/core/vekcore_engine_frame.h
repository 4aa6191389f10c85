// Frame engines: the caller's frame bytes go through the core's frame operators in place, with no
// tensor in between (data codes 20 and 32, the face-beauty table layers). The record's dimensions
// give the frame size: {1, 4, h, w} for code 20, the 4:2:0 view {1, 6, h / 2, w / 2} for code 32;
// the pixel format is what the operators were last told ("frame_format").
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "vekcore/vekcore_engine.h"
#include "vekcore_engine_internal.h"

namespace vek {
namespace core {

inline bool IsFrameDataCode(int code) { return code == VEK_DATA_FB_TABLE || code == VEK_DATA_FB_TABLE_U8; }

// An operator that works on whole frames. The engine calls Prepare once, Run per frame from the
// thread that runs the engine, and Configure from any thread (applied from the next Run on).
class FrameLayer {
 public:
  virtual ~FrameLayer() = default;
  // Frames are width x height pixels; false with the reason when the operator cannot take them.
  virtual bool Prepare(int width, int height, std::string* error) = 0;
  // 0, or 2 with the reason for parameters it refuses (nothing changes then).
  virtual VEKErrorCode_ Configure(const Json::Value& params, std::string* error) = 0;
  // Processes the frame in into out (the same buffer, or a copy is made first); 0 or a code with
  // the reason, out then holding the unprocessed frame or nothing written.
  virtual VEKErrorCode_ Run(const unsigned char* in, unsigned char* out, std::string* error) = 0;
};

// Builds the engine of a request whose data codes are frame codes. Logs the reason of a failure.
VEKErrorCode_ CreateFrameEngine(const ModelEngineRequest& request, std::unique_ptr<ModelDesc> desc, VEKEngine** engine);

}  // namespace core
}  // namespace vek
