/*
 * Exercises the exported remote calculation functions from the raw start-up record down to the
 * entry object behind the handle. Record lays out the bytes, Init reads the business type from
 * their JSON text, creates the entry class registered for that type and passes the JSON on to it.
 * One group of tests covers records refused before an entry exists; the other registers FakeEntry,
 * which notes its calls in g_fake. Once Init has written a handle, it must go to Uninit, even if
 * Init reported an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "vek/vekbiz_remotecalc_entry.h"
#include "vekcore/vekcore_context.h"

namespace {

constexpr char kStub[] = "vek.VEKBizRemoteCalcStub";
constexpr int kTestBizType = 10;  // no feature entry: free for a registered test class

// The zero fill is what terminates the JSON text inside its field. The copy goes by the length of
// json alone, so the text has to be shorter than startup_json.
std::vector<unsigned char> Record(const std::string& json) {
  std::vector<unsigned char> record(sizeof(_VEKRCParam), 0);
  vek::FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record.data()));
  std::memcpy(record.data() + offsetof(_VEKRCParam, startup_json), json.data(), json.size());
  return record;
}

// Lets the library describe a real CPU context, so the text has the form that Init expects without
// being spelled out here. The context has to live until the JSON object is generated. Empty
// indentation keeps the text on one line and short enough for the record's fixed field.
std::string CpuInitParam() {
  VEKInitParam_ param;
  VEKGetInitParam4CPU(1, &param);
  VEKHANDLE ctx = nullptr;
  VEKInitialize(param, &ctx);
  Json::Value json;
  vek::GenerateInitParamJsonObject(ctx, VEK_RUNNING_MODE_CPU, json);
  VEKUninitialize(ctx);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, json);
}

TEST(RemoteCalcRecord, EntryNamesAtTheirOffsetsAndNothingElseTouched) {
  // A non-zero fill shows both which bytes were written and whether the rest of each name field
  // was cleared.
  std::vector<unsigned char> record(sizeof(_VEKRCParam), 0xAB);
  ASSERT_EQ(vek::FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record.data())), 0);
  auto field = [&](size_t offset, size_t size) {
    return std::string(reinterpret_cast<const char*>(record.data()) + offset, size);
  };
  // Expects zeros up to the end of the field, not just one terminator: "vek.dll" is followed by
  // 248 of them in its 255 bytes.
  auto padded = [](const std::string& text, size_t size) { return text + std::string(size - text.size(), '\0'); };
  // Offsets are written as numbers so that a change in the struct's layout fails here: 255 + 255 =
  // 510, then five names of 50 bytes end at 760.
  EXPECT_EQ(field(255, 255), padded("vek.dll", 255));
  EXPECT_EQ(field(510, 50), padded("VEKBiz_VEKRemoteCalcEntrySetLogCallback", 50));
  EXPECT_EQ(field(560, 50), padded("VEKBiz_VEKRemoteCalcEntryInit", 50));
  EXPECT_EQ(field(610, 50), padded("VEKBiz_VEKRemoteCalcEntryUninit", 50));
  EXPECT_EQ(field(660, 50), padded("VEKBiz_VEKRemoteCalcEntryDoProcess", 50));
  EXPECT_EQ(field(710, 50), padded("VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam", 50));
  for (size_t i = 0; i < 255; ++i) ASSERT_EQ(record[i], 0xAB) << i;
  for (size_t i = 760; i < record.size(); ++i) ASSERT_EQ(record[i], 0xAB) << i;
}

struct InitCase {
  const char* name;
  std::string json;
  int code;
  std::vector<std::string> lines;  // error lines of the stub, in order
};
// GoogleTest calls this to show a parameter; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class RemoteEntryInit : public testing::TestWithParam<InitCase> {};

TEST_P(RemoteEntryInit, RefusesBeforeCreatingAnEntry) {
  const InitCase& c = GetParam();
  vek::test::LogCapture log;
  // A marker instead of null, so that even writing a null handle would be noticed.
  VEKHANDLE out = reinterpret_cast<VEKHANDLE>(0x1234);
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryInit(Record(c.json).data(), &out), c.code);
  EXPECT_EQ(out, reinterpret_cast<VEKHANDLE>(0x1234));  // not written
  std::vector<std::string> lines;
  for (const vek::test::LogLine& l : log.Lines()) {
    EXPECT_EQ(l.tag, kStub);
    EXPECT_EQ(l.level, 3);
    lines.push_back(l.text);
  }
  EXPECT_EQ(lines, c.lines);
}

// Two kinds of refusal: -1 when the text does not parse, the type is not an int or it is out of
// range (12 and -2), and 3 when the type is in range but has no entry class. The second kind logs
// twice, once for the lookup and once for the failed creation. Case names become test names, so
// they hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteEntryInit,
    testing::Values(
        InitCase{"notJson", "{biz_type", -1, {"parse failed, usr_data:{biz_type"}},
        InitCase{"empty", "", -1, {"parse failed, usr_data:"}},
        InitCase{"typeAsText", R"({"biz_type": "3"})", -1, {"the biz type is not int"}},
        InitCase{"fraction", R"({"biz_type": 3.5})", -1, {"the biz type is not int"}},
        InitCase{"beyondInt", R"({"biz_type": 4294967296})", -1, {"the biz type is not int"}},
        InitCase{"missing", R"({"init_param": {}})", -1, {"the biz type is not int"}},
        InitCase{"notAnObject", "[3]", -1, {"the biz type is not int"}},
        InitCase{"twelve", R"({"biz_type": 12})", -1, {"the biz type 12 is not legal"}},
        InitCase{"minusTwo", R"({"biz_type": -2})", -1, {"the biz type -2 is not legal"}},
        InitCase{"minusOne", R"({"biz_type": -1})", 3, {"unsupported biz -1", "create biz:-1, failed, ret:3"}},
        InitCase{"zero", R"({"biz_type": 0})", 3, {"unsupported biz 0", "create biz:0, failed, ret:3"}},
        // An integral real is an int: 4.0 is business type 4, which has no entry class (3.0 reaching
        // the segmentation entry is in the humanseg tests).
        InitCase{"realFour", R"({"biz_type": 4.0})", 3, {"unsupported biz 4", "create biz:4, failed, ret:3"}}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST(RemoteEntryInit, StartUpTextFillingItsFieldIsReadWithinIt) {
  // Only the record up to the end of the start-up text exists: a read past it is caught.
  std::vector<unsigned char> full = Record("");
  std::unique_ptr<unsigned char[]> record(new unsigned char[offsetof(_VEKRCParam, container_key)]);
  std::memcpy(record.get(), full.data(), offsetof(_VEKRCParam, startup_json));
  // Blanks to the last byte leave no terminator, so the reader has to stop at the field's size;
  // blanks alone are no JSON, hence -1.
  std::memset(record.get() + offsetof(_VEKRCParam, startup_json), ' ', sizeof(_VEKRCParam::startup_json));
  vek::test::LogCapture log;
  VEKHANDLE out = nullptr;
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryInit(record.get(), &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(log.Count("parse failed, usr_data:"), 1);
}

// A test entry class registered for a business type without a feature entry.
struct FakeCalls {
  int inits = 0, uninits = 0, destroyed = 0;
  unsigned last_command = 0;
  std::string last_json;
  // Returned by DoProcess and UpdateRuntimeParam only; Init and Uninit answer with the base
  // class's result.
  int answer = VEK_OK;
};
// Global because the exports create and delete the entry themselves, and the counts must outlive
// it.
FakeCalls g_fake;

// Counts or records each call. Init and Uninit still go on to the base class, so the tests run its
// real parsing and context handling.
class FakeEntry : public vek::VEKBizRemoteCalcEntry {
 public:
  ~FakeEntry() override { g_fake.destroyed++; }
  VEKErrorCode_ Init(const Json::Value& ctx) override {
    g_fake.inits++;
    return VEKBizRemoteCalcEntry::Init(ctx);
  }
  VEKErrorCode_ Uninit() override {
    g_fake.uninits++;
    return VEKBizRemoteCalcEntry::Uninit();
  }
  VEKErrorCode_ DoProcess(unsigned custom_param, void** in, void** out) override {
    g_fake.last_command = custom_param;
    // Needs one input and one output buffer of at least 4 bytes, and copies even when the answer
    // is an error.
    std::memcpy(out[0], in[0], 4);
    return g_fake.answer;
  }
  VEKErrorCode_ UpdateRuntimeParam(const char* json) override {
    g_fake.last_json = json;
    return g_fake.answer;
  }
  void* context() const { return context_; }
};

class RegisteredEntry : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeCalls();
    // A type that is already taken is refused, so this relies on TearDown having cleared the slot
    // after the previous test. The cast gives the lambda the base pointer as its return type,
    // which the factory signature needs.
    ASSERT_EQ(vek::RegisterBizRemoteCalcEntry(kTestBizType,
                                              [] { return static_cast<vek::VEKBizRemoteCalcEntry*>(new FakeEntry()); }),
              VEK_OK);
  }
  void TearDown() override { vek::RegisterBizRemoteCalcEntry(kTestBizType, nullptr); }
  // An empty argument leaves the key out altogether, while "[1]" gives {"biz_type": 10,
  // "init_param": [1]}.
  std::string Startup(const std::string& init_param) {
    return R"({"biz_type": 10)" + (init_param.empty() ? std::string() : ", \"init_param\": " + init_param) + "}";
  }
  vek::test::LogCapture log_;
};

TEST_F(RegisteredEntry, WholePathThroughTheExports) {
  VEKHANDLE entry = nullptr;
  ASSERT_EQ(VEKBiz_VEKRemoteCalcEntryInit(Record(Startup(CpuInitParam())).data(), &entry), VEK_OK) << log_.Dump();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(g_fake.inits, 1);
  VEKInitParam_ param{};
  // Reads the parameters back from the context, which shows that the JSON reached it.
  EXPECT_EQ(vek::GetContextInitParam(static_cast<FakeEntry*>(entry)->context(), &param), VEK_OK);
  EXPECT_EQ(param.device, VEK_DEVICE_CPU);

  unsigned char in[4] = {1, 2, 3, 4}, out[4] = {};
  void* ins[1] = {in};
  void* outs[1] = {out};
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryDoProcess(entry, 6, ins, outs), VEK_OK);
  EXPECT_EQ(g_fake.last_command, 6u);
  EXPECT_EQ(std::memcmp(in, out, 4), 0);
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, R"({"frame_rate": 25})"), VEK_OK);
  EXPECT_EQ(g_fake.last_json, R"({"frame_rate": 25})");
  // Has to come before the forced errors below, which do log.
  EXPECT_TRUE(log_.Empty()) << log_.Dump();

  // The exports hand the entry's code back unchanged and add a log line with it.
  g_fake.answer = 5;
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryDoProcess(entry, 1, ins, outs), 5);
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(entry, "{}"), 5);
  EXPECT_TRUE(log_.Has(kStub, 3, "DoProcess failed, ret:5"));
  EXPECT_TRUE(log_.Has(kStub, 3, "UpdateRuntimeParam failed, ret:5"));

  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUninit(entry), VEK_OK);
  EXPECT_EQ(g_fake.uninits, 1);
  EXPECT_EQ(g_fake.destroyed, 1);
}

TEST_F(RegisteredEntry, FailedInitKeepsTheEntryForUninit) {
  struct Case {
    std::string init_param;
    int code;
    const char* line;
  };
  // Each case gets further than the one before: key missing, not an object, unknown device, and
  // parameters that parse but cannot be initialized.
  const Case cases[] = {
      {"", VEK_ERR_WRONG_STATE, "parse ctx param failed"},
      {"[1]", VEK_ERR_WRONG_STATE, "parse ctx param failed"},
      {R"({"device": "tpu"})", VEK_ERR_INVALID_PARAM, "parse json to init param failed"},
      {R"({"device": "opengl", "threads": 0, "device_index": 0, "running_mode": 12})", VEK_ERR_NOT_SUPPORTED,
       "init vek fialed, ret:3"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    // Starts the counts afresh, so that destroyed == 1 below speaks for this case alone.
    g_fake = FakeCalls();
    VEKHANDLE entry = nullptr;
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryInit(Record(Startup(c.init_param)).data(), &entry), c.code) << c.init_param;
    EXPECT_TRUE(log_.Has(kStub, 3, c.line)) << log_.Dump();
    EXPECT_TRUE(log_.Has(kStub, 3, "initiazlie the customhandle failed, ret:" + std::to_string(c.code)));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUninit(entry), VEK_OK);
    EXPECT_EQ(g_fake.destroyed, 1);
  }
}

TEST_F(RegisteredEntry, NullHandlesAndRegistrationAnswers) {
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryDoProcess(nullptr, 1, nullptr, nullptr), -1);
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(nullptr, "{}"), -1);
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntryUninit(nullptr), -1);
  EXPECT_EQ(log_.Count("null handle"), 3);

  auto create = [] { return static_cast<vek::VEKBizRemoteCalcEntry*>(new FakeEntry()); };
  EXPECT_EQ(vek::RegisterBizRemoteCalcEntry(kTestBizType, create), VEK_ERR_WRONG_STATE);  // taken
  // The bounds match those of Init, which calls 12 and -2 not legal.
  EXPECT_EQ(vek::RegisterBizRemoteCalcEntry(12, create), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(vek::RegisterBizRemoteCalcEntry(-2, create), VEK_ERR_INVALID_PARAM);
}

TEST(RemoteEntryLog, SetLogCallbackInstallsTheCoreCallback) {
  // Static so that the lambda can use it without a capture; only a lambda without captures
  // converts to a plain function pointer. It outlives a run of the test, hence the clear.
  static std::vector<std::string> seen;
  seen.clear();
  auto callback = [](void* user, int, const char* tag, const char*, int, const char* message) {
    seen.push_back(std::string(static_cast<const char*>(user)) + tag + ":" + message);
  };
  static const char kUser[] = "u/";
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntrySetLogCallback(callback, const_cast<char*>(kUser)), 0);
  // A null handle is a simple way to get exactly one log line; the "u/" in front of it shows that
  // the user pointer came back.
  VEKBiz_VEKRemoteCalcEntryUninit(nullptr);
  // Removes the callback before the comparison, so later log lines cannot end up in seen.
  EXPECT_EQ(VEKBiz_VEKRemoteCalcEntrySetLogCallback(nullptr, nullptr), 0);
  EXPECT_EQ(seen, std::vector<std::string>{"u/vek.VEKBizRemoteCalcStub:null handle"});
}

}  // namespace
