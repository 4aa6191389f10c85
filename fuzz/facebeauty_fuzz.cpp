// libFuzzer target: what face beauty reads from outside. The first byte picks the reader (bits 0..1)
// and the table layer's precision (bit 2: the 8-bit "Lutu8" of mode 12); the rest is its input:
//   0  a colour table file, through the engine made from it, a frame of each format, then the same
//      file handed to the running layer as its new table
//   1  a run-time text for the table layer (levels, frame format, a table path), then a frame
//   2  the layer's description: positional parameters on the first line (beauty, whitening, side),
//      NUL, the table bytes; what builds runs a frame
//   3  the remote entry: its start-up text, NUL, a run-time text; what starts runs a frame
// Frames are 32 x 16; sizes a text asks for are capped before anything is made of them.
#include <json/json.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/faceframe.h"
#include "support/luttable.h"
#include "support/tinynet.h"
#include "vek/vekbiz_remotecalc_entry.h"
#include "vek/vekfacebeauty.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_remotecalc.h"

namespace {

constexpr int kW = 32, kH = 16;
constexpr int kMaxPixels = 128 * 128;  // what a start-up or run-time text may ask for
constexpr char kLayer[] = "face_beauty";
// The seeds name the table at a fixed place; every run of the target makes it there.
constexpr char kTableDir[] = "/tmp/vek_fuzz_facebeauty";
constexpr char kTableFile[] = "/tmp/vek_fuzz_facebeauty/warm.lut";

const std::vector<unsigned char>& WarmTable() {
  static const std::vector<unsigned char> table = [] {
    std::vector<unsigned char> t = vek::luttable::WarmWhitening();
    ::mkdir(kTableDir, 0755);
    vek::luttable::Write(kTableFile, t);
    return t;
  }();
  return table;
}

VEKHANDLE Context() {
  static auto* ctx = new vek::test::ScopedContext(1);  // kept to the end of the process
  return ctx->get();
}

// The one-layer network the engine builds, of either precision; nullptr when it does not build.
VEKHANDLE TableEngine(bool u8, const std::string& beauty, const std::string& whiten, const std::string& side,
                      const void* table, int table_len) {
  VEKHANDLE desc = nullptr;
  if (VEKGetModelDesc(&desc) != VEK_OK) return nullptr;
  const char* zeros[] = {"0", "0", "0"};
  const char* readers[] = {kLayer};
  const char* bottoms[] = {"Input_1"};
  const char* params[] = {beauty.c_str(), whiten.c_str(), side.c_str()};
  if (VEKModelDescAddLayer(desc, "Input", 3, zeros, 0, nullptr, 1, readers, "Input_1") != VEK_OK ||
      VEKModelDescAddLayerWithBin(desc, u8 ? "Lutu8" : "Lut", 3, params, table_len, table, 1, bottoms, 0, nullptr,
                                  kLayer) != VEK_OK) {
    VEKModelDescRelease(desc);
    return nullptr;
  }
  int dims[4] = {1, u8 ? 6 : 4, u8 ? kH / 2 : kH, u8 ? kW / 2 : kW};
  const char* inputs[] = {"Input_1"};
  const char* outputs[] = {kLayer};
  VEKModelEngineParam_ param;
  std::memset(&param, 0, sizeof(param));
  param.input_names = inputs;
  param.input_count = 1;
  param.output_names = outputs;
  param.output_count = 1;
  param.fixed_word = 1;
  param.input_dims = dims;
  param.running_mode = u8 ? 12 : 0;
  param.input_data_code = param.output_data_code = u8 ? VEK_DATA_FB_TABLE_U8 : VEK_DATA_FB_TABLE;
  param.model_desc = desc;
  param.model_name = kLayer;
  VEKHANDLE engine = nullptr;
  if (VEKModelEngineCreate(Context(), &param, &engine) != VEK_OK) return nullptr;
  return engine;
}

// The frame in format fmt, in a buffer of an RGB frame's size: a run-time text may have told the
// layer another format than the one the buffer holds.
void RunFrame(VEKHANDLE engine, int fmt) {
  std::vector<uint8_t> frame = vek::test::FaceFrame(kW, kH).In(fmt);
  frame.resize(static_cast<size_t>(kW) * kH * 3);
  unsigned char* p = frame.data();
  VEKModelEngineDoProcess(engine, reinterpret_cast<float**>(&p), reinterpret_cast<float**>(&p));
}

void TableFile(bool u8, const uint8_t* data, size_t size) {
  const std::string path = vekfuzz::ScratchFile(data, size, ".lut");
  VEKHANDLE h = nullptr;
  if (VEKFaceBeautyCreateWithLutFile(Context(), kW, kH, 40, 60, path.c_str(), u8 ? 12 : 0, &h, false, 0) != VEK_OK) {
    return;
  }
  for (int fmt : {6, 5, 2, 4}) {
    std::vector<uint8_t> frame = vek::test::FaceFrame(kW, kH).In(fmt);
    VEKFaceBeautyProcess(h, frame.data(), static_cast<_VEKImgFmt>(fmt));
  }
  VEKFaceWhiteningSetLut(h, path.c_str());
  std::vector<uint8_t> frame = vek::test::FaceFrame(kW, kH).nv12;
  VEKFaceBeautyProcess(h, frame.data(), VEKIMGFMT_NV12);
  VEKFaceBeautyDestroy(h);
}

void LayerText(bool u8, const uint8_t* data, size_t size) {
  const std::vector<unsigned char>& table = WarmTable();
  static VEKHANDLE engines[2] = {TableEngine(false, "50", "30", "512", table.data(), static_cast<int>(table.size())),
                                 TableEngine(true, "50", "30", "512", table.data(), static_cast<int>(table.size()))};
  VEKHANDLE engine = engines[u8 ? 1 : 0];
  if (engine == nullptr) return;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (VEKModelEngineConfig(engine, kLayer, text.c_str()) != VEK_OK) return;
  RunFrame(engine, 6);
  // Back to the creation table, levels and format for the next input.
  VEKModelEngineConfig(engine, kLayer, R"({"face_whitening_lut": "", "beauty_level": 50, "whitening_level": 30, "frame_format": 6})");
}

void LayerDescription(bool u8, const uint8_t* data, size_t size) {
  std::string text;
  vekfuzz::Bytes table;
  vekfuzz::SplitAtNul(data, size, text, table);
  std::string args[3];
  int n = 0;
  for (char c : text) {
    if (c == '\t' || c == ' ' || c == '\n') {
      if (++n == 3) break;
    } else {
      args[n] += c;
    }
  }
  VEKHANDLE engine =
      TableEngine(u8, args[0], args[1], args[2], table.empty() ? nullptr : table.data(), static_cast<int>(table.size()));
  if (engine == nullptr) return;
  for (int fmt : {6, 5, 2, 4}) {
    VEKModelEngineConfig(engine, kLayer, ("{\"frame_format\": " + std::to_string(fmt) + "}").c_str());
    RunFrame(engine, fmt);
  }
  VEKModelEngineDestroy(engine);
}

// The size a text asks for (its own or its "fb_param" member's), or -1 past the cap.
long long AskedPixels(const Json::Value& object, int w, int h) {
  if (!object.isObject()) return static_cast<long long>(w) * h;
  const Json::Value& width = object["width"];
  const Json::Value& height = object["height"];
  const long long x = width.isInt() ? width.asInt() : w, y = height.isInt() ? height.asInt() : h;
  return x * y;
}

void RemoteEntry(const uint8_t* data, size_t size) {
  std::string startup;
  vekfuzz::Bytes rest;
  vekfuzz::SplitAtNul(data, size, startup, rest);
  if (startup.size() >= sizeof(_VEKRCParam::startup_json)) return;
  Json::Value root;
  if (!Json::Reader().parse(startup, root, true) || !root.isObject()) return;  // the entry's own reader says the rest
  const Json::Value& fb = root["fb_param"];
  const int w = fb.isObject() && fb["width"].isInt() ? fb["width"].asInt() : 0;
  const int h = fb.isObject() && fb["height"].isInt() ? fb["height"].asInt() : 0;
  if (AskedPixels(fb, 0, 0) > kMaxPixels) return;
  const std::string runtime(rest.begin(), rest.end());
  Json::Value update;
  if (Json::Reader().parse(runtime, update, true) && AskedPixels(update, w, h) > kMaxPixels) return;

  std::vector<unsigned char> record(sizeof(_VEKRCParam) + 1, 0);
  vek::FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record.data()));
  std::memcpy(record.data() + offsetof(_VEKRCParam, startup_json), startup.data(), startup.size());
  VEKHANDLE entry = nullptr;
  if (VEKBiz_VEKRemoteCalcEntryInit(record.data(), &entry) == VEK_OK) {
    if (w > 0 && h > 0) {
      std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3, 0x80);
      void* in[] = {frame.data()};
      void* out[] = {nullptr};
      VEKBiz_VEKRemoteCalcEntryDoProcess(entry, 6, in, out);
    }
    VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, runtime.c_str());
  }
  if (entry != nullptr) VEKBiz_VEKRemoteCalcEntryUninit(entry);
}

std::string Text(const Json::Value& value) { return Json::FastWriter().write(value); }

void Seeds(const vekfuzz::SeedWriter& write) {
  const std::vector<unsigned char>& warm = WarmTable();
  auto seed = [&](const std::string& name, char pick, const vekfuzz::Bytes& rest) {
    vekfuzz::Bytes bytes(1, static_cast<unsigned char>(pick));
    vekfuzz::Append(bytes, rest);
    write(name, bytes);
  };
  // Table files: whole, cut short, the identity table (and both precisions).
  seed("table_warm", 0, warm);
  seed("table_warm_u8", 4, warm);
  seed("table_short", 0, vekfuzz::Bytes(warm.begin(), warm.begin() + 4096));
  seed("table_identity_u8", 4, vek::luttable::Identity());
  seed("table_empty", 0, {});
  // Run-time texts of the layer.
  const char* texts[] = {
      R"({"beauty_level": 80, "whitening_level": 10})",
      R"({"frame_format": 2})",
      R"({"frame_format": 5, "beauty_level": -4})",
      R"({"face_whitening_lut": "/tmp/vek_fuzz_facebeauty/warm.lut"})",
      R"({"face_whitening_lut": ""})",
      R"({"face_whitening_lut": 3})",
      R"({"beauty_level": "30"})",
      R"({"other": 1})",
  };
  int i = 0;
  for (const char* t : texts) {
    seed("layer_text_" + std::to_string(i), 1, vekfuzz::ToBytes(t));
    seed("layer_text_u8_" + std::to_string(i++), 5, vekfuzz::ToBytes(t));
  }
  // Layer descriptions: the engine's own, a small cube, a wrong side, a short table.
  auto desc = [](const std::string& args, const vekfuzz::Bytes& table) {
    vekfuzz::Bytes b = vekfuzz::ToBytes(args);
    b.push_back(0);
    vekfuzz::Append(b, table);
    return b;
  };
  seed("desc_512", 2, desc("50 30 512", warm));
  seed("desc_512_u8", 6, desc("50 30 512", warm));
  seed("desc_8", 2, desc("100 100 8", vek::luttable::WarmWhitening(8)));
  seed("desc_27_u8", 6, desc("0 70 27", vek::luttable::Identity(27)));
  seed("desc_bad_side", 2, desc("50 30 100", vekfuzz::Bytes(100 * 100 * 4, 7)));
  seed("desc_short", 2, desc("50 30 64", vekfuzz::Bytes(100, 7)));
  // Start-up texts of the remote entry, each with a run-time text.
  Json::Value start(Json::objectValue);
  start["biz_type"] = VEK_BIZ_FACE_BEAUTY;
  start["init_param"]["device"] = "cpu";
  start["init_param"]["threads"] = 1;
  start["init_param"]["device_index"] = 0;
  Json::Value& fb = start["fb_param"];
  fb["width"] = kW;
  fb["height"] = kH;
  fb["beauty_level"] = 50;
  fb["whiten_level"] = 30;
  fb["running_mode"] = 0;
  fb["lut_file"] = kTableFile;
  fb["is_async"] = 0;
  const std::string runtimes[] = {R"({"whiten_level": 80})", R"({"width": 64, "height": 32, "beauty_level": 5})",
                                  R"({"width": 0})", "{whiten"};
  i = 0;
  for (const std::string& r : runtimes) seed("entry_" + std::to_string(i++), 3, desc(Text(start), vekfuzz::ToBytes(r)));
  fb["running_mode"] = 12;
  fb["is_async"] = 1;
  seed("entry_u8_async", 3, desc(Text(start), vekfuzz::ToBytes(R"({"beauty_level": 90})")));
  fb["lut_file"] = "/tmp/vek_fuzz_facebeauty/none.lut";
  seed("entry_no_table", 3, desc(Text(start), {}));
  start.removeMember("fb_param");
  seed("entry_no_fb_param", 3, desc(Text(start), {}));
}

VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool ready = [] {
    vek::SetEmulateGpuModes(true);
    vek::SetMaxBlobBytes(uint64_t(64) << 20);
    vek::SetMaxImageBytes(uint64_t(16) << 20);
    WarmTable();
    return true;
  }();
  (void)ready;
  const bool u8 = (data[0] & 4) != 0;
  switch (data[0] & 3) {
    case 0: TableFile(u8, data + 1, size - 1); break;
    case 1: LayerText(u8, data + 1, size - 1); break;
    case 2: LayerDescription(u8, data + 1, size - 1); break;
    default: RemoteEntry(data + 1, size - 1); break;
  }
  return 0;
}
