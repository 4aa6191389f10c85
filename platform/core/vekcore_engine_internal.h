// What the engine front door (vekcore_engine.cpp) needs from the descriptions and the network engine.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "vekcore/vekcore_engine.h"

namespace vek {
namespace core {

constexpr const char* kEngineTag = "VEKModelEngine";
constexpr const char* kEngineSource = "vekcore_engine";

// An in-memory model description: the graph a structure file would hold and its weight bytes.
struct ModelDesc {
  Json::Value graph{Json::objectValue};
  std::vector<unsigned char> weights;
};

// Takes a description out of the live ones: the caller owns it from then on. Null when the handle
// is not a live description.
std::unique_ptr<ModelDesc> TakeModelDesc(VEKHANDLE desc);
// The graph of a live description (for the request copy); false for an unknown handle.
bool PeekModelDesc(VEKHANDLE desc, Json::Value* graph);

// Checks ONNX bytes before OpenCV's importer reads them: the ONNX checker, every tensor's byte
// count against its dims (under the blob cap), dims within the int range, every node input given
// by an earlier node, an input or an initializer, no node output OpenCV does not make, and the
// opset. false with the reason.
bool CheckOnnxModel(const unsigned char* data, size_t size, std::string* reason);

// OpenCV 4.6 cannot hand its log lines to another sink, so its own logging is silenced (once, at
// the first context or engine) and every failure it reports reaches the core's log as our line.
void SilenceOpenCVLog();

// Loads the network the request names (desc: its in-memory description, or null) on OpenCV's DNN
// module. Logs the reason of a failure, naming the file.
VEKErrorCode_ CreateNetworkEngine(const ModelEngineRequest& request, std::unique_ptr<ModelDesc> desc,
                                  VEKEngine** engine);

}  // namespace core
}  // namespace vek
