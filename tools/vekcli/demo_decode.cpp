// Decoding of videos and stills into contact sheets: a generated video, a generated video stored
// turned by 90 degrees, a still (and the --input file when it is a media file), each fetched at a
// chosen size in RGB and in NV12, laid out as frames side by side and written as JPEG and PPM
// through the still-image encoder.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/fixtures/vekfixtures.h"
#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_media.h"
#include "vek/vekfunc.h"
#include "vek/vekmediaencoder.h"

namespace {

// Leaving the three fixture fields at zero marks a file of unknown content, such as the one from
// --input: DecodeSheet then skips frame matching and prints no list of frames.
struct Source {
  std::string name;
  std::string path;
  int fixture_w = 0, fixture_h = 0, fixture_frames = 0;  // a generated fixture: frames can be named
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string LowerExtension(const std::string& path) {
  std::string ext = vek::FileExtName(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::unique_ptr<vek::VEKMediaDecoderInterface> Open(const std::string& path) { return vekcli::OpenMedia(path, true); }

// Returns the number of failures, 0 when all went well, and the caller adds these up. One decoder
// serves both rows, so the NV12 reads of the second row come after the positioned RGB fetches of
// the first.
int DecodeSheet(const Source& source, const vekcli::Options& options) {
  std::unique_ptr<vek::VEKMediaDecoderInterface> decoder = Open(source.path);
  if (decoder == nullptr) {
    std::printf("   %s: %s does not open\n", source.name.c_str(), source.path.c_str());
    return 1;
  }
  int w = 0, h = 0, frames = 0, rotation = 0, type = 0;
  float duration = 0;
  decoder->GetFrameInfo(&w, &h, &frames, &rotation, &duration);
  decoder->GetMediaType(&type);
  std::printf("   %s: %dx%d, rotation %d, %d frames, %.0f ms, media type %d\n", source.name.c_str(), w, h, rotation,
              frames, duration, type);

  // Cells of the picture's aspect, 180 (quick: 90) pixels on the long side, even for NV12.
  const int side = options.quick ? 90 : 180;
  // The long side gets the full cell size and the other is scaled down: 640x360 gives 180 by 180 *
  // 360 / 640 = 101, and 360x640 gives 101 by 180. The inner max avoids a division by zero when a
  // size is reported as 0, and the outer one keeps a very thin picture at 2 pixels.
  int cw = w >= h ? side : std::max(2, side * w / std::max(h, 1));
  int ch = w >= h ? std::max(2, side * h / std::max(w, 1)) : side;
  // Clearing the lowest bit turns 101 into 100. The minimum of 2 above matters here, since a side
  // of 1 would become 0.
  cw &= ~1;
  ch &= ~1;
  const int columns = options.quick ? 4 : 6;
  vekcli::Sheet sheet(2, columns, cw, ch);
  std::vector<unsigned char> rgb(static_cast<size_t>(cw) * ch * 3);
  std::string shown[2];
  int failures = 0;
  for (int row = 0; row < 2; ++row) {
    const _VEKImgFmt fmt = row == 0 ? VEKIMGFMT_RGB : VEKIMGFMT_NV12;
    // In the RGB row the position is column / columns, so six columns ask for 0, 1/6 and so on up
    // to 5/6 and the very end is not requested. In the NV12 row, raw RGB media is read with
    // GetNextFrame instead of the call that takes the step of 5.
    for (int column = 0; column < columns; ++column) {
      vek::VEKMediaFrame out;
      // RGB: positions spread over the whole video; NV12: sequential reads, every fifth frame.
      const VEKErrorCode_ ret =
          row == 0 ? decoder->GetFrameAt(static_cast<float>(column) / columns, cw, ch, fmt, out)
                   : (type == vek::VEK_MEDIA_TYPE_RAW_RGB ? decoder->GetNextFrame(cw, ch, fmt, out)
                                                          : decoder->GetNextDurFrame(cw, ch, fmt, 5, out));
      // A failed fetch costs one cell, not the sheet: nothing is put in this cell, no frame number
      // is added to the list, and the loop goes on with the next column.
      if (ret != VEK_OK) {
        std::printf("   %s: fetch failed (%d)\n", source.name.c_str(), ret);
        ++failures;
        continue;
      }
      // The sheet and the frame matching both work on RGB, so an NV12 cell is converted first. The
      // RGB branch copies cw * ch * 3 bytes, which relies on rows without padding.
      if (fmt == VEKIMGFMT_NV12) {
        vek::CvtColor(out->data(), VEKIMGFMT_NV12, rgb.data(), VEKIMGFMT_RGB, cw, ch);
      } else {
        std::copy_n(out->data(), rgb.size(), rgb.begin());
      }
      sheet.Put(row, column, rgb.data());
      // Matching runs on the reduced cell but is given the fixture's full size and a rectangle
      // covering all of it, since the cell shows the whole frame and not a crop.
      if (source.fixture_frames > 0) {
        const int frame = vekfixtures::MatchFrame(rgb.data(), cw, ch, source.fixture_w, source.fixture_h,
                                                  source.fixture_frames,
                                                  {0, 0, double(source.fixture_w), double(source.fixture_h)});
        shown[row] += " " + std::to_string(frame);
      }
    }
  }
  if (source.fixture_frames > 0) {
    std::printf("   frames shown: RGB%s | NV12%s\n", shown[0].c_str(), shown[1].c_str());
  }
  // The source's name is part of the file name, so the sheets of different sources do not
  // overwrite each other.
  const std::string base = options.out_dir + "/decode_" + source.name;
  const VEKErrorCode_ ppm = vek::VEKMediaEncodeImage(sheet.rgb.data(), sheet.w, sheet.h, VEKIMGFMT_RGB, base + ".ppm");
  const VEKErrorCode_ jpg = VEKMediaEncoder(sheet.rgb.data(), sheet.w, sheet.h, VEKIMGFMT_RGB, (base + ".jpg").c_str());
  const VEKErrorCode_ thumb = VEKMediaReshapeEncoder(sheet.rgb.data(), sheet.w, sheet.h, VEKIMGFMT_RGB, sheet.w / 2,
                                                     sheet.h / 2, (base + "_half.jpg").c_str());
  // All three encoders have already run by now, so one failing does not stop the others. However
  // many failed, they count as a single failure on top of the failed fetches.
  if (ppm != VEK_OK || jpg != VEK_OK || thumb != VEK_OK) {
    std::printf("   writing the sheets failed (%d, %d, %d)\n", ppm, jpg, thumb);
    return failures + 1;
  }
  std::printf("   wrote %s.jpg, %s.ppm (%dx%d) and %s_half.jpg\n", base.c_str(), base.c_str(), sheet.w, sheet.h,
              base.c_str());
  return failures;
}

}  // namespace

VEKCLI_DEMO(decode, "decode videos and stills at a chosen size and format into contact sheets (JPEG, PPM)") {
  const std::string dir = vekfixtures::CacheDir();
  std::vector<Source> sources;
  vekfixtures::VideoSpec spec;
  spec.width = 640;
  spec.height = 360;
  spec.frames = options.quick ? 20 : 60;
  sources.push_back({"video", vekfixtures::CachedVideo(dir, spec), spec.width, spec.height, spec.frames});
  // Copying spec keeps the frame count, and only the shape, the rotation and the container differ
  // from the first video.
  vekfixtures::VideoSpec turned = spec;
  turned.width = 360;
  turned.height = 640;
  turned.rotation = 90;
  sources.push_back({"video_rotated90", vekfixtures::CachedVideo(dir, turned, "mov"), turned.width, turned.height,
                     turned.frames});
  const std::string still = options.out_dir + "/decode_input_still.jpg";
  const std::vector<uint8_t> picture = vekfixtures::FramePicture(480, 320, 42);
  // The 64 is no length of the still: a value above zero switches frame matching on and sets how
  // many frames it may choose from.
  if (vekfixtures::WriteStill(still, picture.data(), 480, 320)) sources.push_back({"still", still, 480, 320, 64});
  if (!options.input.empty()) {
    // An input with another extension, a PPM for example, is passed over without counting as a
    // failure.
    const std::string ext = LowerExtension(options.input);
    for (const char* known : {"jpg", "jpeg", "png", "bmp", "mp4", "mov", "bin"}) {
      if (ext == known) sources.push_back({"input", options.input});
    }
  }
  int failures = 0;
  for (const Source& source : sources) {
    // An empty path means that the fixture could not be generated. It is counted, and the
    // remaining sources are still decoded.
    if (source.path.empty()) {
      std::printf("   %s: no fixture could be made\n", source.name.c_str());
      ++failures;
      continue;
    }
    failures += DecodeSheet(source, options);
  }
  return failures;
}
