// Sealed models: they open in memory with the key the host sets, and refuse clearly without it,
// with another key, or after a byte changed. The key and the plain text go nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_seal.h"

namespace {

using vek::test::EngineRecord;
using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::TempDir;
using vek::test::TinyNet;

std::vector<unsigned char> Bytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

// Reads the raw bytes with no newline translation. A file that cannot be opened gives an empty
// string and no error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file, so a shorter container leaves no tail of the longer one it overwrites.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sets the key for one test and forgets it (and VEK_MODEL_KEY) afterwards.
class EngineSeal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key already in the shell's environment could stand in for the one a test leaves unset, so
    // it goes first.
    unsetenv("VEK_MODEL_KEY");
    // Gives 1, 8, 15 and so on up to 218 for i = 31, so each value fits a byte and no two are
    // alike.
    for (int i = 0; i < 32; ++i) key_[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_EQ(VEKSetModelKey(key_, 32), VEK_OK);
    ASSERT_TRUE(TinyNet::SigmoidHead("data", {1, 2, 3, 3}, "prob", {1, -1, 0.5f, 2}, {0, 0.5f}).Write(dir_.File("m")));
  }
  void TearDown() override {
    // The key outlives the fixture object, so it is cleared here for later tests. Null with length
    // 0 is the form that clears it.
    VEKSetModelKey(nullptr, 0);
    unsetenv("VEK_MODEL_KEY");
  }
  // Seals m.json into name (and m.bin into m.bin when weights is true) with the current key.
  std::string Seal(const std::string& name, bool weights = false) {
    std::vector<unsigned char> sealed;
    // The temporary vector lives until the call returns, so its data pointer stays valid during
    // the sealing. The plain structure stays in place beside its sealed copy.
    EXPECT_EQ(vek::SealModelBytes(Bytes(ReadFile(dir_.File("m.json"))).data(), ReadFile(dir_.File("m.json")).size(), sealed),
              VEK_OK);
    WriteFile(dir_.File(name), sealed);
    if (weights) {
      std::string plain = ReadFile(dir_.File("m.bin"));
      EXPECT_EQ(vek::SealModelBytes(Bytes(plain).data(), plain.size(), sealed), VEK_OK);
      // Overwrites the plain weights, because Create always names m.bin. A plain run needed for
      // comparison must therefore come before Seal(name, true).
      WriteFile(dir_.File("m.bin"), sealed);
    }
    return dir_.File(name);
  }
  VEKErrorCode_ Create(const std::string& structure, VEKHANDLE* engine) {
    EngineRecord record(structure, dir_.File("m.bin"));
    record.Input("data", {1, 2, 3, 3}).Output("prob");
    return VEKModelEngineCreate(ctx_.get(), record.get(), engine);
  }
  std::vector<float> Run(VEKHANDLE engine) {
    // The shape {1, 2, 3, 3} holds 18 floats, and the output gets the same size. The inputs run
    // from -0.8 to 0.9, so both signs reach the network.
    std::vector<float> in(18), out(18);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.1f * static_cast<float>(i) - 0.8f;
    float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(VEKModelEngineDoProcess(engine, ins, outs), VEK_OK);
    return out;
  }

  TempDir dir_;
  ScopedContext ctx_;
  unsigned char key_[32];
};

TEST_F(EngineSeal, SealedStructureAndWeightsRunLikeThePlainModel) {
  VEKHANDLE plain = nullptr, sealed = nullptr;
  ASSERT_EQ(Create(dir_.File("m.json"), &plain), VEK_OK);
  std::vector<float> expected = Run(plain);
  VEKModelEngineDestroy(plain);

  std::string structure = Seal("m.json.en2", true);
  // With the plain structure gone, the engine can only succeed by opening the sealed one.
  std::filesystem::remove(dir_.File("m.json"));
  // Counted after the sealing and the removal, so that only a file made by the load itself would
  // change the number.
  size_t files_before = std::distance(std::filesystem::directory_iterator(dir_.path()), {});
  LogCapture log;
  ASSERT_EQ(Create(structure, &sealed), VEK_OK) << log.Dump();
  EXPECT_EQ(Run(sealed), expected);
  VEKModelEngineDestroy(sealed);
  // Opened in memory only: nothing new beside the sealed files.
  EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()), {})), files_before);
}

TEST_F(EngineSeal, KeyComesFromTheEnvironmentWhenNoneIsSet) {
  std::string structure = Seal("m.json.en");
  // Sealing needs the key, so it is cleared only after Seal has run. From here the environment is
  // the one source left.
  ASSERT_EQ(VEKSetModelKey(nullptr, 0), VEK_OK);
  std::string hex;
  for (unsigned char b : key_) {
    char two[3];
    // The padding to two digits matters: 1 becomes 01 and 15 becomes 0f, so 32 bytes give 64
    // digits. The third char holds the terminator.
    std::snprintf(two, sizeof(two), "%02x", b);
    hex += two;
  }
  setenv("VEK_MODEL_KEY", hex.c_str(), 1);
  LogCapture log;
  VEKHANDLE engine = nullptr;
  ASSERT_EQ(Create(structure, &engine), VEK_OK) << log.Dump();
  VEKModelEngineDestroy(engine);
  for (const vek::test::LogLine& line : log.Lines()) EXPECT_EQ(line.text.find(hex), std::string::npos) << line.text;
}

TEST_F(EngineSeal, RefusalsSayWhy) {
  std::string structure = Seal("m.json.en2");
  // Kept in memory so that each case can start from an intact container, whatever the case before
  // it wrote.
  std::string sealed = ReadFile(structure);
  unsigned char other[32] = {9};

  struct Case {
    const char* label;
    std::function<void()> setup;
    VEKErrorCode_ code;
    std::string log;
  } cases[] = {
      {"no key", [] { VEKSetModelKey(nullptr, 0); }, VEK_CORE_KEY_MISSING,
       ": no model key is set (VEK_MODEL_KEY or VEKSetModelKey)"},
      {"a malformed key in the environment",
       [] {
         VEKSetModelKey(nullptr, 0);
         setenv("VEK_MODEL_KEY", "not-hex", 1);
       },
       VEK_CORE_KEY_MISSING, ": VEK_MODEL_KEY is not 64 hex digits"},
      {"another key", [&] { VEKSetModelKey(other, 32); }, VEK_CORE_KEY_REJECTED,
       ": the model key does not open it (wrong key or altered file)"},
      {"a changed byte",
       [&] {
         // Flips one bit and keeps the length, so it is the key check that refuses the container.
         // The cut container below loses 5 bytes and is refused for its length, with another code.
         std::string altered = sealed;
         altered[altered.size() / 2] ^= 0x01;
         WriteFile(structure, Bytes(altered));
       },
       VEK_CORE_KEY_REJECTED, ": the model key does not open it (wrong key or altered file)"},
      {"a cut container", [&] { WriteFile(structure, Bytes(sealed.substr(0, sealed.size() - 5))); }, VEK_CORE_BAD_MODEL,
       ": sealed container is truncated or has trailing bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Restores the key, the environment and the file before the case's own setup. Without this a
    // cleared key or an altered file would carry over into the next case.
    VEKSetModelKey(key_, 32);
    unsetenv("VEK_MODEL_KEY");
    WriteFile(structure, Bytes(sealed));
    c.setup();
    LogCapture log;
    VEKHANDLE engine = nullptr;
    EXPECT_EQ(Create(structure, &engine), c.code);
    EXPECT_EQ(engine, nullptr);
    EXPECT_TRUE(log.Has("VEKModelEngine", 3, "model " + structure + c.log)) << log.Dump();
  }
}

TEST_F(EngineSeal, ContainerRoundTripAndKeyChecks) {
  std::vector<unsigned char> plain = Bytes("{\"inputs\": []}"), sealed, opened;
  ASSERT_EQ(vek::SealModelBytes(plain.data(), plain.size(), sealed), VEK_OK);
  EXPECT_TRUE(vek::IsSealedModel(sealed.data(), sealed.size()));
  EXPECT_FALSE(vek::IsSealedModel(plain.data(), plain.size()));
  // The size grows by a fixed 64 bytes: the 14 bytes of plain text become 78.
  EXPECT_EQ(sealed.size(), plain.size() + 48 + 16);
  std::vector<unsigned char> again;
  ASSERT_EQ(vek::SealModelBytes(plain.data(), plain.size(), again), VEK_OK);
  EXPECT_NE(sealed, again);  // a fresh nonce each time
  ASSERT_EQ(vek::OpenSealedModel(sealed.data(), sealed.size(), opened, nullptr), VEK_OK);
  EXPECT_EQ(opened, plain);
  std::string error;
  EXPECT_EQ(vek::OpenSealedModel(plain.data(), plain.size(), opened, &error), VEK_CORE_BAD_MODEL);
  EXPECT_EQ(error, "not a sealed model container");

  // A 16-byte key and a null pointer with length 32 are both refused, while null with length 0
  // clears the key and succeeds.
  EXPECT_EQ(VEKSetModelKey(key_, 16), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSetModelKey(nullptr, 32), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::NewModelKeyHex().size(), 64u);
  EXPECT_NE(vek::NewModelKeyHex(), vek::NewModelKeyHex());
  ASSERT_EQ(VEKSetModelKey(nullptr, 0), VEK_OK);
  EXPECT_EQ(vek::SealModelBytes(plain.data(), plain.size(), sealed), VEK_CORE_KEY_MISSING);
}

}  // namespace
