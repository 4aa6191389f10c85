// In-memory model descriptions, built call by call and loaded. One layer a line, fields split by
// tabs: type, parameters (';' between them), bottoms (','), consumers (','), name, then the
// layer's weight bytes (the rest of the line). The record's inputs are the "Input" layers, its
// outputs the layers nobody reads.
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "vekcore/vekcore.h"

namespace {

// Empty items between separators are kept but a trailing one is not: "a,,b" gives three items,
// "a," gives one, and empty text gives none.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// The raw bytes must not contain 0x0A, or the entry point would cut the layer's line there. The
// values used below, 1, 0, 0.5 and -0.5, have no such byte.
std::string FloatBytes(std::vector<float> v) { return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4); }

void Seeds(const vekfuzz::SeedWriter& write) {
  // The weight bytes match the declared blobs: 2x3x1x1 is 6 floats and the second blob 2 more, so
  // 8 floats or 32 bytes. The semicolon inside that list also makes the final "2" a parameter of
  // its own.
  write("conv_softmax", vekfuzz::ToBytes("Input\t3;4;4\t\tconv\tdata\n"
                                         "Convolution\tnum_output=2;kernel=1;blobs=2x3x1x1;2\tdata\t\tconv\t" +
                                         FloatBytes({1, 0, 0, 0, 1, 0, 0.5f, -0.5f}) +
                                         "\nSoftmax\t\tconv\t\tprob\t\n"));
  write("relu", vekfuzz::ToBytes("Input\t1;2;2\t\t\tx\nReLU\t\tx\t\ty\t\n"));
  write("concat", vekfuzz::ToBytes("Input\t2;2;2\t\t\ta\nInput\t2;2;2\t\t\tb\nConcat\t\ta,b\t\tc\t\n"));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VEKHANDLE ctx = [] {
    VEKHANDLE c = nullptr;
    VEKInitialize(VEKInitParam_{VEK_DEVICE_CPU, 1, 0, 0}, &c);
    return c;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  VEKHANDLE desc = nullptr;
  if (VEKGetModelDesc(&desc) != VEK_OK) return 0;
  std::vector<std::string> inputs, names;
  std::map<std::string, std::vector<int>> input_dims;
  // Names that accepted layers take as bottoms; a layer missing from this set is a candidate
  // output.
  std::set<std::string> read;
  for (const std::string& line : Split(text, '\n')) {
    std::vector<std::string> f;
    size_t at = 0;
    // Always pushes five fields, so f[0] to f[4] exist for any line. Once the tabs run out, the
    // position stays at the line's end and the remaining fields are empty: "ReLU" alone gives that
    // type and four empty strings.
    for (int k = 0; k < 5; ++k) {
      size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      at = tab == std::string::npos ? line.size() : tab + 1;
    }
    // Everything after the fifth tab, further tabs included. Without a fifth tab this is empty,
    // which selects the call that takes no weights.
    const std::string bin = line.substr(std::min(at, line.size()));
    std::vector<std::string> params = Split(f[1], ';'), bottoms = Split(f[2], ','), consumers = Split(f[3], ',');
    // The pointers borrow from the strings of the vector passed in, so those vectors must stay
    // unchanged until the layer has been added.
    auto ptrs = [](const std::vector<std::string>& v) {
      std::vector<const char*> p;
      for (const std::string& s : v) p.push_back(s.c_str());
      return p;
    };
    std::vector<const char*> pp = ptrs(params), bp = ptrs(bottoms), cp = ptrs(consumers);
    VEKErrorCode_ ret =
        bin.empty() ? VEKModelDescAddLayer(desc, f[0].c_str(), static_cast<int>(pp.size()), pp.data(),
                                           static_cast<int>(bp.size()), bp.data(), static_cast<int>(cp.size()), cp.data(),
                                           f[4].c_str())
                    : VEKModelDescAddLayerWithBin(desc, f[0].c_str(), static_cast<int>(pp.size()), pp.data(),
                                                  static_cast<int>(bin.size()), bin.data(), static_cast<int>(bp.size()),
                                                  bp.data(), static_cast<int>(cp.size()), cp.data(), f[4].c_str());
    // A refused layer leaves no trace in the lists: neither its name nor its bottoms count when
    // the outputs are worked out.
    if (ret != VEK_OK) continue;
    names.push_back(f[4]);
    for (const std::string& b : bottoms) read.insert(b);
    if (f[0] == "Input") {
      inputs.push_back(f[4]);
      std::vector<int> dims = {1, 1, 1, 1};
      // The batch stays 1 and each size is held between 1 and 64: "3;4;4" gives 1, 3, 4, 4, while
      // "abc" reads as 0 and becomes 1, "500" becomes 64, and a missing size stays 1.
      for (size_t k = 0; k < params.size() && k < 3; ++k) dims[1 + k] = std::max(1, std::min(atoi(params[k].c_str()), 64));
      input_dims[f[4]] = dims;
    }
  }
  std::vector<std::string> outputs;
  for (const std::string& n : names) {
    // An input that nobody reads is not counted as an output. In the concat seed, a and b are read
    // by c, which leaves c alone.
    if (!read.count(n) && !input_dims.count(n)) outputs.push_back(n);
  }
  // The only exit that releases the description here. Past it the handle goes to
  // VEKModelEngineCreate, and this function does not release it afterwards, whether or not an
  // engine is made.
  if (inputs.empty() || outputs.empty() || inputs.size() > 8 || outputs.size() > 8) {
    VEKModelDescRelease(desc);
    return 0;
  }
  std::vector<const char*> in_names, out_names;
  std::vector<int> dims;
  for (const std::string& i : inputs) {
    in_names.push_back(i.c_str());
    // Four numbers per input in one flat list, in the same order as the input names: two inputs
    // give eight numbers.
    dims.insert(dims.end(), input_dims[i].begin(), input_dims[i].end());
  }
  for (const std::string& o : outputs) out_names.push_back(o.c_str());
  VEKModelEngineParam_ param;
  std::memset(&param, 0, sizeof(param));
  param.fixed_word = 1;
  param.input_names = in_names.data();
  param.input_count = static_cast<int>(in_names.size());
  param.output_names = out_names.data();
  param.output_count = static_cast<int>(out_names.size());
  param.input_dims = dims.data();
  param.input_data_code = param.output_data_code = VEK_DATA_FLOAT_NCHW;
  param.model_desc = desc;
  param.model_name = "fuzz";
  VEKHANDLE engine = nullptr;
  if (VEKModelEngineCreate(ctx, &param, &engine) == VEK_OK) {
    std::vector<std::vector<float>> buffers;
    std::vector<float*> ins, outs;
    bool sized = true;
    // Walks the inputs first and then the outputs, so with two inputs index 2 is the first output.
    // The buffers keep this order, which the split into ins and outs below depends on.
    for (size_t i = 0; i < in_names.size() + out_names.size(); ++i) {
      const char* name = i < in_names.size() ? in_names[i] : out_names[i - in_names.size()];
      int d[4];
      if (VEKModelEngineGetBlobDimension(engine, name, d) != VEK_OK) {
        sized = false;
        break;
      }
      // The first factor is widened so that the whole product is computed in size_t and not in
      // int.
      size_t count = size_t(d[0]) * d[1] * d[2] * d[3];
      if (count > (size_t(1) << 22)) sized = false;
      buffers.emplace_back(count, 0.25f);
    }
    // The engine runs only if every blob reported its dimensions and none exceeds 4194304 values,
    // which is 16 MiB of floats; otherwise it is just destroyed.
    if (sized) {
      for (size_t i = 0; i < buffers.size(); ++i) (i < in_names.size() ? ins : outs).push_back(buffers[i].data());
      VEKModelEngineDoProcess(engine, ins.data(), outs.data());
    }
    VEKModelEngineDestroy(engine);
  }
  return 0;
}
