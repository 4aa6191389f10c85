/*
 * Creates files in temporary directories and checks which of them the model finders choose for a
 * base path such as dir/m. The finders extend the base with .bin, with a structure ending that may
 * carry .en or .en2, and with _table.json, and they report through string references whose
 * treatment on failure differs from one to the next. Further tests cover the UTF-8 file and text
 * helpers, the byte layout of the engine record shared with the core, and the empty state and
 * memory pool of a new VEKBusiness.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "vek/vekbusiness.h"

namespace {

using vek::VEKBusiness;

// The expected names are relative to the model directory; the test joins them to the path, which
// is not known until it runs.
struct LookupCase {
  const char* name;
  std::vector<std::string> files;  // created in the model directory
  bool found;
  const char* param;  // expected file name of param, "" for empty
  const char* bin;
};

class ModelLookup : public testing::TestWithParam<LookupCase> {};

// Both outputs start as "stale", so an empty expectation proves that the finder cleared them and
// did not simply leave them.
TEST_P(ModelLookup, ThreeOutputForm) {
  const LookupCase& c = GetParam();
  vek::test::TempDir dir;
  for (const std::string& f : c.files) dir.Write(f);
  std::string base = vek::ModelDirFile(dir.path(), "m");
  std::string param = "stale", bin = "stale";
  EXPECT_EQ(VEKBusiness::ConfirmModelFile(base, param, bin), c.found);
  // The base ends in "m" and the expected name begins with it, so one character is cut off first:
  // dir/m and "m.json" give dir/m.json.
  EXPECT_EQ(param, *c.param ? base.substr(0, base.size() - 1) + c.param : "");
  EXPECT_EQ(bin, *c.bin ? base.substr(0, base.size() - 1) + c.bin : "");
}

// The rows fix the order of preference. JSON comes before param even when it is enciphered, a
// plain file beats .en2, and .en2 beats .en. Without a .bin both outputs are empty, whereas a lone
// .bin is still reported although the result is false. An enciphered .bin does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelLookup,
    testing::Values(LookupCase{"encipheredParam", {"m.bin", "m.param.en2"}, true, "m.param.en2", "m.bin"},
                    LookupCase{"jsonVariantsFirst", {"m.bin", "m.json.en", "m.param"}, true, "m.json.en", "m.bin"},
                    LookupCase{"plainBeforeEn2", {"m.bin", "m.json", "m.json.en2"}, true, "m.json", "m.bin"},
                    LookupCase{"en2BeforeEn", {"m.bin", "m.xml.en", "m.xml.en2"}, true, "m.xml.en2", "m.bin"},
                    LookupCase{"xmlLast", {"m.bin", "m.xml"}, true, "m.xml", "m.bin"},
                    LookupCase{"noBin", {"m.json", "m.param"}, false, "", ""},
                    LookupCase{"noStructure", {"m.bin"}, false, "", "m.bin"},
                    LookupCase{"binIsNotEnciphered", {"m.bin.en", "m.json"}, false, "", ""}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(ModelFiles, FourOutputFormNeedsTheTable) {
  vek::test::TempDir dir;
  dir.Write("m.bin");
  dir.Write("m.param");
  std::string base = vek::ModelDirFile(dir.path(), "m");
  // Only the table starts as stale: it has to be emptied while the two files that were found are
  // reported, even though the call as a whole answers false.
  std::string param, bin, table = "stale";
  EXPECT_FALSE(VEKBusiness::ConfirmModelFile(base, param, bin, table));
  EXPECT_EQ(bin, base + ".bin");
  EXPECT_EQ(param, base + ".param");
  EXPECT_EQ(table, "");

  // The table is the only thing added, so it alone turns the answer to true.
  dir.Write("m_table.json");
  EXPECT_TRUE(VEKBusiness::ConfirmModelFile(base, param, bin, table));
  EXPECT_EQ(table, base + "_table.json");
  EXPECT_EQ(bin, base + ".bin");
}

TEST(ModelFiles, SingleFileUpdates) {
  vek::test::TempDir dir;
  std::string base = vek::ModelDirFile(dir.path(), "m");
  // On a miss the three updates differ: bin and table keep the caller's text, while param is
  // cleared. A caller that relies on a fallback value can do so for the first two alone.
  std::string bin = "kept", param = "stale", table = "kept";
  EXPECT_FALSE(VEKBusiness::UpdateModelBin(base, bin));
  EXPECT_EQ(bin, "kept");
  EXPECT_FALSE(VEKBusiness::UpdateModelTable(base, table));
  EXPECT_EQ(table, "kept");
  EXPECT_FALSE(VEKBusiness::UpdateModelParam(base, param));
  EXPECT_EQ(param, "");

  dir.Write("m.bin");
  dir.Write("m.param.en");
  dir.Write("m_table.json");
  EXPECT_TRUE(VEKBusiness::UpdateModelBin(base, bin));
  EXPECT_EQ(bin, base + ".bin");
  EXPECT_TRUE(VEKBusiness::UpdateModelParam(base, param));
  EXPECT_EQ(param, base + ".param.en");
  EXPECT_TRUE(VEKBusiness::UpdateModelTable(base, table));
  EXPECT_EQ(table, base + "_table.json");
}

TEST(ModelFiles, NonAsciiDirectory) {
  vek::test::TempDir dir;
  // Mixes Chinese, an accented letter and a space, so the path has to survive as UTF-8 from the
  // finder through to the open calls.
  const std::string sub = "模型 données";
  dir.Write(sub + "/m.bin");
  dir.Write(sub + "/m.json");
  std::string base = vek::ModelDirFile(dir.File(sub), "m");
  std::string param, bin;
  EXPECT_TRUE(VEKBusiness::ConfirmModelFile(base, param, bin));
  EXPECT_EQ(param, base + ".json");
  EXPECT_TRUE(vek::IsFileOpenableUtf8(bin));
  FILE* f = vek::FopenUtf8(bin.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST(Utf8, OpenHelpers) {
  vek::test::TempDir dir;
  std::string path = dir.Write("config.json", "{\"a\": 1}");
  std::ifstream in;
  vek::OpenIfstreamUtf8(in, path, std::ios_base::binary);
  ASSERT_TRUE(in.is_open());
  // The extra brackets round the first argument keep the compiler from reading this line as a
  // function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"a\": 1}");
  vek::OpenIfstreamUtf8(in, path, 0);  // already open: fail state, stays open
  EXPECT_TRUE(in.fail());

  std::ifstream missing;
  vek::OpenIfstreamUtf8(missing, dir.File("nope"), 0);
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(vek::IsFileOpenableUtf8(dir.File("nope")));
  // A null path is answered with a null file, so the helper can be called without a check first.
  EXPECT_EQ(vek::FopenUtf8(nullptr, "r"), nullptr);
}

TEST(Utf8, ToWideString) {
  EXPECT_EQ(vek::Utf8ToWString("abc"), L"abc");
  // The bytes C3 A9 form the single character U+00E9. The letter after an escape must not be a
  // hexadecimal digit, or it would become part of the escape; j is not one.
  EXPECT_EQ(vek::Utf8ToWString("d\xC3\xA9j\xC3\xA0"), L"d\u00e9j\u00e0");
  // Four bytes become one element, which holds where wchar_t has 32 bits, as on Linux.
  EXPECT_EQ(vek::Utf8ToWString("\xF0\x9F\x98\x80"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
  EXPECT_EQ(vek::Utf8ToWString("ok\xFFlost"), L"ok") << "conversion stops at an invalid sequence";
  EXPECT_EQ(vek::Utf8ToWString(""), L"");
}

// The record is shared byte for byte with the core: check the offsets a feature writes.
TEST(EngineRecord, Layout) {
  // The last listed field starts at 152, which leaves 8 bytes up to the total of 160. These
  // numbers assume 8-byte pointers.
  EXPECT_EQ(sizeof(VEKModelEngineParam_), 160u);
  struct Field {
    size_t offset;
    size_t expected;
  } fields[] = {
      {offsetof(VEKModelEngineParam_, model_file), 8},        {offsetof(VEKModelEngineParam_, weight_file), 16},
      {offsetof(VEKModelEngineParam_, extra_file), 24},       {offsetof(VEKModelEngineParam_, has_extra_file), 48},
      {offsetof(VEKModelEngineParam_, input_names), 56},      {offsetof(VEKModelEngineParam_, input_count), 64},
      {offsetof(VEKModelEngineParam_, output_names), 72},     {offsetof(VEKModelEngineParam_, output_count), 80},
      {offsetof(VEKModelEngineParam_, fixed_word), 84},       {offsetof(VEKModelEngineParam_, input_dims), 88},
      {offsetof(VEKModelEngineParam_, running_mode), 96},     {offsetof(VEKModelEngineParam_, input_data_code), 100},
      {offsetof(VEKModelEngineParam_, output_data_code), 104}, {offsetof(VEKModelEngineParam_, model_desc), 112},
      {offsetof(VEKModelEngineParam_, model_name), 120},      {offsetof(VEKModelEngineParam_, remote), 128},
      {offsetof(VEKModelEngineParam_, remote_timeout_ms), 132}, {offsetof(VEKModelEngineParam_, zero_word), 136},
      {offsetof(VEKModelEngineParam_, container_key), 152},
  };
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected);
}

// Opens inherited members to the tests; it adds no state, so what it reports is what the base
// constructor left.
class ProbeFeature : public VEKBusiness {
 public:
  int state() const { return state_; }
  // Samples the members: for mean_ and scale_ one element each stands for the array.
  bool AllEmpty() const {
    return context_ == nullptr && engine_ == nullptr && work_buf_ == nullptr && input_bufs_[0] == nullptr &&
           input_bufs_[1] == nullptr && output_buf_ == nullptr && model_dir_.empty() && input_width_ == 0 &&
           output_channels_ == 0 && mean_[2] == 0 && scale_[0] == 0;
  }
  vek::VEKBusinessMemPool* pool() { return &pool_; }
};

TEST(Business, ConstructsEmptyAndOwnsItsPool) {
  // Held as a base pointer on purpose, so that the delete at the end goes through the destructor
  // of VEKBusiness.
  VEKBusiness* base = new ProbeFeature;
  auto* probe = static_cast<ProbeFeature*>(base);
  EXPECT_EQ(probe->state(), vek::VEK_STATE_NONE);
  EXPECT_TRUE(probe->AllEmpty());
  // The block is never freed by hand: it belongs to the pool inside the object and has to go with
  // it.
  void* block = VEKMalloc(4096, probe->pool());
  ASSERT_NE(block, nullptr);
  delete base;  // through the base: the pool releases the block (LeakSanitizer watches)
}

}  // namespace

TEST(ModelFiles, PlainNamesOnly) {
  // A plain name has no slash of either kind and no two dots in a row, not even inside, as
  // "x..bin" shows. Single dots are fine, and an empty name is refused.
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"seg.bin", true},   {"model_v2.json", true}, {"a.b.c", true},      {"", false},
               {"../x.bin", false}, {"sub/x.bin", false},    {"sub\\x.bin", false}, {"x..bin", false},
               {"/etc/passwd", false}, {"..", false}};
  for (const auto& c : cases) EXPECT_EQ(vek::IsPlainModelFileName(c.name), c.plain) << c.name;
  // The length is given explicitly because a C string would end at the zero byte and arrive as the
  // acceptable name "a".
  EXPECT_FALSE(vek::IsPlainModelFileName(std::string("a\0b", 3)));
}

namespace {

// A directory named like a model file is not the model: the finders go on to the next name.
TEST(ModelFiles, DirectoriesAreNotFiles) {
  vek::test::TempDir dir;
  dir.Write("m.bin/inside");    // a directory m.bin
  dir.Write("m.json/inside");   // and m.json
  dir.Write("m.json.en2", "x");  // a sealed structure beside them
  dir.Write("n.bin", "x");
  dir.Write("n.json/inside");
  dir.Write("n.param", "x");
  std::string param, bin, found;
  // With m.bin a directory there is no weight file, so the search fails even though the sealed
  // structure m.json.en2 exists.
  EXPECT_FALSE(VEKBusiness::ConfirmModelFile(dir.File("m"), param, bin));
  EXPECT_TRUE(bin.empty());
  EXPECT_TRUE(VEKBusiness::ConfirmModelFile(dir.File("n"), param, bin));
  // n.json is passed over as a directory, and the next ending that names a file is taken.
  EXPECT_EQ(param, dir.File("n.param"));
  EXPECT_TRUE(vek::FindModelFileVariant(dir.File("m.json"), found));
  EXPECT_EQ(found, dir.File("m.json.en2"));
  EXPECT_FALSE(VEKBusiness::UpdateModelBin(dir.File("m"), bin));

  EXPECT_FALSE(vek::IsFileOpenableUtf8(dir.File("m.bin")));
  std::ifstream in;
  // On Linux the plain stream and fopen calls can open a directory for reading and fail only at
  // the first read, so the helpers have to turn it away themselves.
  vek::OpenIfstreamUtf8(in, dir.File("m.bin"), std::ios_base::binary);
  EXPECT_FALSE(in.is_open());
  EXPECT_EQ(vek::FopenUtf8(dir.File("m.bin").c_str(), "rb"), nullptr);
}

}  // namespace
