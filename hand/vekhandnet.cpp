/*
 * Carries one frame through a single-input network, from upright picture to letterbox to engine,
 * and manages the memory and configuration head that such networks share. It holds no state: the
 * owner passes its engine, pool and buffers in, allocates before the first run and releases after
 * the last.
 */
#include "hand/vekhandnet.h"

#include <algorithm>

#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

VEKErrorCode_ RunLetterboxedHandNet(const char* tag, const char* source, const HandNetRun& run, unsigned char* img,
                                    int w, int h, int fmt, int rotation, int want_fmt, HandFrame* frame, int* inner_w,
                                    int* inner_h) {
  *inner_w = 0;
  *inner_h = 0;
  VEKErrorCode_ ret = PrepareHandFrame(tag, source, img, w, h, fmt, rotation, want_fmt, run.pool, frame);
  // A refusal here returns at once, since there is no prepared frame to give back; later refusals
  // go through the release at the end.
  if (ret != VEK_OK) return ret;
  ret = LetterboxHandInput(tag, source, *frame, run.letterbox, run.inputs[0], run.input_w, run.input_h, run.mean,
                           run.scale, run.map_w, run.map_h, run.pool, inner_w, inner_h);
  if (ret == VEK_OK) {
    ret = VEKModelEngineDoProcess(run.engine, run.inputs, run.output);
    if (ret != VEK_OK) VEKLOG(VEK_LOG_ERROR, tag, source, "DoProcess fail");
  }
  if (ret != VEK_OK) ReleaseHandFrame(frame, run.pool);
  return ret;
}

void ReadSegmentConfigHead(std::istream& in, std::string* output_blob, int* input_w, int* input_h, float mean[3],
                           float scale[3]) {
  ReadConfigToken(in, *output_blob);
  ReadConfigToken(in, *input_w);
  ReadConfigToken(in, *input_h);
  for (int c = 0; c < 3; ++c) ReadConfigToken(in, mean[c]);
  float norm = 0.f;
  // The scale is read into a local first, so a failed read leaves all three values alone, while
  // 0.5 sets each of them to 0.5.
  if (ReadConfigToken(in, norm)) std::fill(scale, scale + 3, norm);
}

bool AllocHandNetBuffers(VEKBusinessMemPool* pool, int in_w, int in_h, int out_w, int out_h, int out_c,
                         float** output, float** input, unsigned char** letterbox) {
  *output = static_cast<float*>(VEKMalloc(out_w * out_h * out_c * static_cast<int>(sizeof(float)), pool));
  *input = static_cast<float*>(VEKMalloc(in_w * in_h * 3 * static_cast<int>(sizeof(float)), pool));
  *letterbox = static_cast<unsigned char*>(VEKMalloc(in_w * in_h * 3, pool));
  // Tested only after all three attempts, so every out pointer is set and ReleaseHandNet can run
  // after a partial failure.
  return *output != nullptr && *input != nullptr && *letterbox != nullptr;
}

void ReleaseHandNet(VEKBusinessMemPool* pool, void** engine, float** output, float** input,
                    unsigned char** letterbox) {
  VEKFreeT(*output, pool);
  VEKFreeT(*input, pool);
  VEKFreeT(*letterbox, pool);
  // The check lets an owner whose engine was never created release its blocks the same way.
  if (*engine != nullptr) VEKModelEngineDestroy(*engine);
  *engine = nullptr;
}

}  // namespace vek
