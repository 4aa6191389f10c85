// Pictures the demos take with --input, through the media decoders.
#include <algorithm>
#include <memory>

#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vek/vekmediadecoder.h"

namespace vekcli {

// rgb, w and h are written only on success; on failure the caller's values stay as they were.
bool DecodePicture(const std::string& path, int max_side, std::vector<unsigned char>& rgb, int& w, int& h) {
  std::vector<unsigned char> ppm;
  int pw = 0, ph = 0;
  std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
  // A PPM is read here and its pixels are handed to the decoder, so both kinds of input share the
  // scaling below. A file that is not a readable PPM of at least 2 x 2 is opened by path instead.
  if (ReadPPM(path, ppm, pw, ph) && pw > 1 && ph > 1) {
    vek::VEKMediaDecoderCreate(ppm.data(), pw, ph, VEKIMGFMT_RGB, false, decoder);
  } else {
    vek::VEKMediaDecoderCreate(path, false, decoder);
  }
  if (decoder == nullptr) return false;
  int frames = 0, rotation = 0;
  float duration = 0;
  if (decoder->GetFrameInfo(&pw, &ph, &frames, &rotation, &duration) != VEK_OK || pw < 2 || ph < 2) return false;
  const int longer = std::max(pw, ph);
  if (longer > max_side) {
    // The product is taken in long long so that it cannot overflow int.
    pw = static_cast<int>(static_cast<long long>(pw) * max_side / longer);
    ph = static_cast<int>(static_cast<long long>(ph) * max_side / longer);
  }
  // Clearing the lowest bit rounds down to even: 1000 x 750 with max_side 500 scales to 500 x 375
  // and becomes 500 x 374. The minimum of 2 keeps a very thin picture from shrinking to nothing.
  pw = std::max(2, pw & ~1);
  ph = std::max(2, ph & ~1);
  vek::VEKMediaFrame frame;
  if (decoder->GetNextFrame(pw, ph, VEKIMGFMT_RGB, frame) != VEK_OK || frame == nullptr ||
      frame->size() < static_cast<size_t>(pw) * ph * 3) {
    return false;
  }
  // Takes exactly the packed pixels, leaving out anything the frame holds after them.
  rgb.assign(frame->begin(), frame->begin() + static_cast<size_t>(pw) * ph * 3);
  w = pw;
  h = ph;
  return true;
}

}  // namespace vekcli
