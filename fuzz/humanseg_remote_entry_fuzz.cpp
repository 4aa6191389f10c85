// The remote entries of person segmentation and blending on outside input. The first byte picks
// the entry (bit 7: the blender's), a command (bits 0..2) or, with bit 6, a runtime text; the rest
// is the whole shared memory the command sees, of exactly that size (so every read outside it is
// caught), or the runtime text. Both entries are made once, through the exported entry points, on
// the generated segmentation network.
#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "humanseg/vekhumansegmentremote_protocol.h"
#include "support/humansegmodels.h"
#include "vek/vekbiz_remotecalc_entry.h"
#include "vekcore/vekcore_remotecalc.h"

namespace {

namespace proto = vek::humseg_remote;
constexpr int kW = 64, kH = 36;

std::vector<unsigned char> Record(const std::string& text) {
  std::vector<unsigned char> record(sizeof(_VEKRCParam) + 1, 0);
  std::memcpy(record.data() + offsetof(_VEKRCParam, startup_json), text.data(), text.size());
  return record;
}

struct Entries {
  VEKHANDLE segmenter = nullptr, blender = nullptr;
  Entries() {
    const std::string dir = vekfuzz::ScratchDir() + "/humseg_model";
    vek::test::HumanSegModelOptions model;
    model.width = kW;
    model.height = kH;
    vek::test::WriteHumanSegModelDir(dir, model);
    const std::string init = R"("init_param": {"device": "cpu", "threads": 1, "device_index": 0})";
    VEKBiz_VEKRemoteCalcEntryInit(
        Record(R"({"biz_type": 3, )" + init + R"(, "hum_seg_param": {"model_path": ")" + dir + R"(", "running_mode": 0}})")
            .data(),
        &segmenter);
    VEKBiz_VEKRemoteCalcEntryInit(
        Record(R"({"biz_type": 11, )" + init + R"(, "nn_width": 32, "nn_height": 18, "need_rotation": false})").data(),
        &blender);
  }
};

// A valid command-1 memory of either layout for a w x h NV12 frame.
vekfuzz::Bytes SegmentationFrame(int w, int h) {
  const uint64_t f = static_cast<uint64_t>(w) * h * 3 / 2, n = static_cast<uint64_t>(w) * h;
  vekfuzz::Bytes m(628 + 2 * f + 4 * n, 0x40);
  std::memset(m.data(), 0, 624);
  proto::Put32(m.data(), 0, w);
  proto::Put32(m.data(), 4, h);
  proto::Put32(m.data(), 8, 6);
  m[533] = m[534] = m[535] = m[536] = 1;
  const uint64_t sizes[] = {f, f, f, 2 * f, n, 2 * f + n, 3 * n, 2 * f + 4 * n};
  for (int i = 0; i < 8; ++i) proto::Put64(m.data(), 544 + 8 * i, sizes[i]);
  return m;
}
vekfuzz::Bytes BlendFrame(int w, int h, bool small) {
  const uint64_t f = static_cast<uint64_t>(w) * h * 3 / 2, n = static_cast<uint64_t>(w) * h, a = 864;
  vekfuzz::Bytes m(592 + 2 * f + a + n, 0x80);
  std::memset(m.data(), 0, 592);
  proto::Put32(m.data(), 0, w);
  proto::Put32(m.data(), 4, h);
  proto::Put32(m.data(), 8, 5);
  m[534] = 1;
  const uint64_t fields[] = {f, f, small ? a : 0, f + a, f, 2 * f + a, n};
  for (int i = 0; i < 7; ++i) proto::Put64(m.data(), 536 + 8 * i, fields[i]);
  return m;
}

vekfuzz::Bytes With(unsigned char selector, const vekfuzz::Bytes& rest) {
  vekfuzz::Bytes input{selector};
  vekfuzz::Append(input, rest);
  return input;
}

void Seeds(const vekfuzz::SeedWriter& write) {
  write("seg_process", With(1, SegmentationFrame(kW, kH)));
  write("seg_process_small", With(1, SegmentationFrame(16, 8)));
  vekfuzz::Bytes blur = SegmentationFrame(kW, kH);
  blur.resize(624 + 2 * kW * kH * 3 / 2);
  write("seg_blur", With(2, blur));
  write("seg_background_size", With(3, vekfuzz::Bytes(624, 0)));
  write("seg_background", With(4, vekfuzz::Bytes(624 + kW * kH * 3 / 2, 0)));
  write("seg_clear", With(5, {}));
  write("blend_process", With(0x81, BlendFrame(kW, kH, true)));
  write("blend_process_no_small", With(0x81, BlendFrame(kW, kH, false)));
  write("blend_background", With(0x84, vekfuzz::Bytes(592 + 16, 0)));
  write("seg_runtime_rate", With(0x40, vekfuzz::ToBytes(R"({"runtime_param_type": 2, "frame_rate": 25})")));
  write("blend_runtime_unknown", With(0xC0, vekfuzz::ToBytes(R"({"runtime_param_type": 9})")));
  write("runtime_not_json", With(0x40, vekfuzz::ToBytes("{\"runtime_param_type\": ")));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Entries entries;
  if (size == 0) return 0;
  const unsigned char selector = data[0];
  VEKHANDLE entry = (selector & 0x80) != 0 ? entries.blender : entries.segmenter;
  if (entry == nullptr) __builtin_trap();  // the generated network must always start
  if ((selector & 0x40) != 0) {
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();  // the record keeps its text up to its terminator
    // Backgrounds and the low-light directory name files: only the texts that open none run.
    Json::Value root;
    if (Json::Reader().parse(text, root) && root.isObject() && root["runtime_param_type"].isInt()) {
      const int type = root["runtime_param_type"].asInt();
      if (type == 1 || type == 3 || type == 4) return 0;
    }
    VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, text.c_str());
    return 0;
  }
  // The memory of exactly the size given, as the child maps it.
  uint64_t bytes = size - 1;
  std::vector<unsigned char> memory(data + 1, data + size);
  uint64_t none = 0;
  void* in[2] = {memory.empty() ? nullptr : memory.data(), &bytes};
  void* out[2] = {memory.data() + memory.size(), &none};
  VEKBiz_VEKRemoteCalcEntryDoProcess(entry, selector & 0x07, in, out);
  return 0;
}
