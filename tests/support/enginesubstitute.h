// A scripted engine in place of a network, for the cases a real network cannot produce: result
// codes such as 13, 21, 29 and 10012, refused creation, exact outputs per call. While the object
// lives, every engine request whose model file or model name contains `match` (every request when
// match is empty) gets a substitute instead of a network; the request was checked by the core as
// for a real engine (names, counts, dimensions, data codes), so a bad record still fails.
//
//   vek::test::EngineSubstitute engine("autodraw");
//   engine.Blob("Convolution_5_0", {1, 32, 1, 1});   // what GetBlobDimension answers
//   engine.Run(0, {scores});                          // run 1: code 0, output 0 = scores
//   engine.Run(21);                                   // run 2: code 21, outputs untouched
//   ... the feature under test creates and runs its engine ...
//   engine.Requests()[0].input_dims[0]                // the record the feature filled
//   engine.Calls()[0].Floats(0)                       // what it fed into input 0 on run 1
//
// Frame engines (data codes 20 and 32) record the caller's frame as its bytes (in the format last
// set with {"frame_format": n}, NV12 until then), and a scripted output is the frame's bytes.
//
// Runs follow the script in order across all matching engines; after the last entry the last one
// repeats; with no script a run answers 0 with zero-filled outputs. Several substitutes may live at
// once (each with its own match); the newest matching one answers.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vekcore/vekcore_engine.h"

namespace vek {
namespace test {

class EngineSubstitute {
 public:
  struct Call {
    std::vector<std::vector<unsigned char>> inputs;  // the bytes of each input buffer
    std::vector<float> Floats(size_t input) const;   // input `input` read as floats
  };

  explicit EngineSubstitute(std::string match = "");
  ~EngineSubstitute();
  EngineSubstitute(const EngineSubstitute&) = delete;
  EngineSubstitute& operator=(const EngineSubstitute&) = delete;

  // Dimensions answered for an output blob (inputs answer the record's); outputs without them
  // answer 10002 and are not written.
  EngineSubstitute& Blob(const std::string& name, std::array<int, 4> dims);
  // Create calls answer this code (0: an engine is made).
  EngineSubstitute& CreateCode(VEKErrorCode_ code);
  // The next scripted run: its code and, in output order, the values written (none: untouched).
  EngineSubstitute& Run(VEKErrorCode_ code, std::vector<std::vector<float>> outputs = {});
  // Run answering code 0 with the same values every time.
  EngineSubstitute& Always(std::vector<std::vector<float>> outputs) { return Run(VEK_OK, std::move(outputs)); }

  std::vector<ModelEngineRequest> Requests() const;
  std::vector<Call> Calls() const;
  std::vector<std::pair<std::string, std::string>> Configs() const;  // (layer, json) per config call
  int ClearCacheCount() const;
  int LiveEngines() const;  // made and not yet destroyed

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace test
}  // namespace vek
