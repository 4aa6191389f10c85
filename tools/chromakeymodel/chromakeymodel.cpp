/*
 * Builds the two keying graphs and the config as JSON values and writes them out as the five files
 * of a model directory. One shared builder makes both graphs: the input feeds a distance layer
 * whose single top feeds an alpha layer, and the callers choose only the name, picture size, layer
 * names and final tops. The operators' values sit in the graphs as params, so both weight files
 * are written empty. WriteModelDir is the one public entry that touches the disk.
 */
#include "tools/chromakeymodel/chromakeymodel.h"

#include <fstream>

namespace vek {
namespace chromakeymodel {

namespace {

// The order is batch, channels, height, width, so the main network's 640 x 360 is stored as [1, 3,
// 360, 640].
Json::Value Shape(int n, int c, int h, int w) {
  Json::Value shape(Json::arrayValue);
  for (int d : {n, c, h, w}) shape.append(d);
  return shape;
}

Json::Value Names(std::initializer_list<const char*> names) {
  Json::Value list(Json::arrayValue);
  for (const char* name : names) list.append(name);
  return list;
}

// Input "Input_0_0" -> distance (layer `distance`) -> alpha (layer `alpha`) -> tops.
Json::Value KeyingNetwork(const Settings& s, const char* name, int w, int h, const char* distance, const char* alpha,
                          const Json::Value& tops) {
  Json::Value graph(Json::objectValue);
  graph["format"] = "vek-graph";
  graph["version"] = 1;
  graph["name"] = name;
  Json::Value input(Json::objectValue);
  input["name"] = "Input_0_0";
  input["shape"] = Shape(1, 3, h, w);
  graph["inputs"].append(input);

  // The two layers are joined by this string alone: the distance layer lists it as its top and the
  // alpha layer as its bottom, so both must come from the one variable.
  const std::string distance_top = std::string(distance) + "_0";
  Json::Value d(Json::objectValue);
  d["type"] = "ChromaKeyDistance";
  d["name"] = distance;
  d["bottoms"] = Names({"Input_0_0"});
  d["tops"].append(distance_top);
  d["params"]["r"] = s.key_r;
  d["params"]["g"] = s.key_g;
  d["params"]["b"] = s.key_b;
  d["params"]["h_weight"] = s.h_weight;
  d["params"]["luma_weight"] = s.luma_weight;
  graph["layers"].append(d);

  Json::Value a(Json::objectValue);
  a["type"] = "ChromaKeyAlpha";
  a["name"] = alpha;
  a["bottoms"].append(distance_top);
  a["tops"] = tops;
  a["params"]["similarity"] = s.similarity;
  a["params"]["smoothness"] = s.smoothness;
  a["params"]["spill"] = s.spill;
  graph["layers"].append(a);
  // The graph's outputs repeat the alpha layer's tops, so a name added to the list becomes a layer
  // top and a network output together.
  graph["outputs"] = tops;
  return graph;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffered bytes before the stream is tested, so a disk that fills up is
  // reported here and not lost in the destructor.
  out.close();
  if (out) return true;
  if (error) *error = "cannot write " + path;
  return false;
}

}  // namespace

Json::Value MainNetwork(const Settings& settings) {
  return KeyingNetwork(settings, "chromakey", 640, 360, kKeyAdjustNode, kColorAdjustNode,
                       Names({"CKAlphaMap_1_0", "Filter_0_0"}));
}

Json::Value SearchNetwork(const Settings& settings) {
  return KeyingNetwork(settings, "chromakey_search", 128, 72, "CKSUVDistance_0", "CKAlphaAdjust_0",
                       Names({"CKAlphaMap_0_0"}));
}

Json::Value Config(const Settings& settings) {
  Json::Value config(Json::objectValue);
  config["model_type"] = settings.const_size ? "const_size" : "any_size";
  // These names stay without a size for "const_size" too; only the files on disk carry it.
  config["model_file"] = kModelFile;
  config["weight_file"] = kWeightFile;
  config["search_model_file"] = kSearchModelFile;
  config["search_weight_file"] = kSearchWeightFile;
  config["color_adjust_node"] = kColorAdjustNode;
  config["key_adjust_node"] = kKeyAdjustNode;
  return config;
}

std::string SizedName(const std::string& name, int width, int height) {
  // The cut is at the first dot: "chromakey.json" at 640 x 360 gives "chromakey_640_360.json", and
  // "a.b.json" gives "a_640_360.b.json". Pass a bare file name, since a dot in a directory part
  // would become the cut.
  const size_t dot = name.find('.');
  const std::string size = "_" + std::to_string(width) + "_" + std::to_string(height);
  if (dot == std::string::npos) return name + size;
  return name.substr(0, dot) + size + name.substr(dot);
}

bool WriteModelDir(const std::string& dir, const Settings& settings, std::string* error) {
  // Width and height reach the file names only; the graph written under that name keeps its 640 x
  // 360 input.
  const std::string model = settings.const_size ? SizedName(kModelFile, settings.width, settings.height) : kModelFile;
  const std::string weights =
      settings.const_size ? SizedName(kWeightFile, settings.width, settings.height) : kWeightFile;
  Json::StyledWriter writer;
  // The chain stops at the first file that fails, so *error names that file and the ones written
  // before it stay in dir.
  return WriteText(dir + "/" + kConfigFile, writer.write(Config(settings)), error) &&
         WriteText(dir + "/" + model, writer.write(MainNetwork(settings)), error) &&
         WriteText(dir + "/" + weights, "", error) &&
         WriteText(dir + "/" + kSearchModelFile, writer.write(SearchNetwork(settings)), error) &&
         WriteText(dir + "/" + kSearchWeightFile, "", error);
}

}  // namespace chromakeymodel
}  // namespace vek
