// The hardware-decode check entry called in this process, as the check program calls it: the
// support code behind the handle, the start-up text it reads, the padded answer and the hooks.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/veklibstatics.h"
#include "media/media_test_util.h"
#include "support/deviceanswers.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekremotehwdecodecheckentry.h"
#include "vekcore/vekcore_remotecalc.h"
#include "vekcore/vekcore_report.h"

namespace vek {
namespace test {
namespace {

// Calls the check entry's functions directly and follows its life cycle: Init reads a start-up
// record and produces a handle, DoProcess writes the answer as JSON text, and Uninit releases the
// handle. The handle points to an int holding the support code, which the tests read directly.
// Simulated device answers decide whether hardware appears to be present. The report and log hooks
// are process-wide, so the tests that install them remove them again before ending.
constexpr size_t kAnswerBytes = 0xFFFFF;

// A start-up record of exactly its size on the heap, so that a read past it is caught.
std::unique_ptr<_VEKRCParam> Record(const std::string& text) {
  // The record is zeroed first, so a text shorter than the field ends at a zero byte and an empty
  // text reads as an empty string. The copy is capped at the field size, and a text of exactly
  // that length leaves no terminator.
  auto record = std::make_unique<_VEKRCParam>();
  std::memset(record.get(), 0, sizeof(*record));
  std::memcpy(record->startup_json, text.data(), std::min(text.size(), sizeof(record->startup_json)));
  return record;
}

// The pointer is valid just as long as the record. Where a test passes a temporary record, it is
// destroyed at the end of that call's expression, so the handle cannot rely on it afterwards.
const unsigned char* Bytes(const std::unique_ptr<_VEKRCParam>& record) {
  return reinterpret_cast<const unsigned char*>(record.get());
}

class CheckEntryTest : public ::testing::Test {
 protected:
  // The entry sets the process-wide mode to 1; it is restored for the other tests.
  void TearDown() override { SetHWDecodeMode(-1); }
};

struct SupportCase {
  const char* name;
  const char* answers;
  std::string text;
  VEKErrorCode_ code;
  int support;  // the support code, when code is 0
  const char* line;  // an error line, null for none
};

// The test framework finds this by its name and prints the case name in failure messages instead
// of the raw bytes of the struct.
void PrintTo(const SupportCase& c, std::ostream* os) { *os << c.name; }

// Deriving from CheckEntryTest keeps its TearDown, so the decode mode is restored after each
// parameter too.
class SupportCodeTest : public CheckEntryTest, public ::testing::WithParamInterface<SupportCase> {};

TEST_P(SupportCodeTest, InitAnswersTheSupportCode) {
  const SupportCase& c = GetParam();
  // The answers must be in place before Init, which works out the support code.
  ScopedDeviceAnswers answers(c.answers);
  LogCapture log;
  // A recognisable non-null value that is never dereferenced. If it is still there after a
  // failure, Init did not touch the caller's handle.
  VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKHWDecodeCheckEntryInit(Bytes(Record(c.text)), &handle), c.code) << log.Dump();
  if (c.code == VEK_OK) {
    // Stops the test before the next line would read through a null handle.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(*static_cast<int*>(handle), c.support);
    EXPECT_EQ(VEKHWDecodeCheckEntryUninit(handle), VEK_OK);
  } else {
    EXPECT_EQ(handle, reinterpret_cast<VEKHANDLE>(0x1));
    EXPECT_TRUE(log.Has("vek.VEKRemoteHWDecodeCheck", 3, "init failed, ret:" + std::to_string(c.code)));
  }
  if (c.line != nullptr) { EXPECT_TRUE(log.Has("vek.VEKRemoteHWDecodeCheck", 3, c.line)) << log.Dump(); }
  // No decoder stays registered.
  std::lock_guard<std::mutex> guard(MediaDecoderRegistryLock());
  // Checked after success and failure alike, so a decoder opened during Init must have been
  // unregistered by now on both paths.
  EXPECT_TRUE(MediaDecoderRegistry().empty());
}

// clang-format off
const SupportCase kSupport[] = {
  {"empty_text_device",     "hwdecode=1", "",                                VEK_OK, 1, nullptr},
  {"empty_text_no_device",  "hwdecode=0", "",                                VEK_OK, 0, nullptr},
  {"no_file_path",          "hwdecode=1", R"({"other": 3})",                 VEK_OK, 1, nullptr},
  {"empty_file_path",       "hwdecode=0", R"({"file_path": ""})",            VEK_OK, 0, nullptr},
  {"comments_allowed",      "hwdecode=1", "// the check\n{\"file_path\": \"\"}", VEK_OK, 1, nullptr},
  {"not_json",              "hwdecode=1", "{\"file_path\": ",                VEK_ERR_WRONG_STATE, 0, "parse data failed"},
  {"not_an_object",         "hwdecode=1", "[1, 2]",                          VEK_ERR_WRONG_STATE, 0, "parse data failed"},
  {"path_not_a_text",       "hwdecode=1", R"({"file_path": {"a": 1}})",      VEK_ERR_WRONG_STATE, 0, "parse data failed"},
  // A text filling its whole field has no terminator: read within the field, it does not parse.
  {"text_fills_the_field",  "hwdecode=1", "{" + std::string(32767, ' '),    VEK_ERR_WRONG_STATE, 0, "parse data failed"},
  {"missing_file",          "hwdecode=1", R"({"file_path": "/no/such/clip.mp4"})", VEK_ERR_WRONG_STATE, 0,
   "create the decoder for /no/such/clip.mp4 failed"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Texts, SupportCodeTest, ::testing::ValuesIn(kSupport),
                         [](const ::testing::TestParamInfo<SupportCase>& info) { return info.param.name; });

// With a file path the answer no longer follows the device: there is none here, yet the code is 1
// because the video could be opened. Without a path the same device answer gives 0, as in the
// empty text case.
TEST_F(CheckEntryTest, AReadableVideoAnswersOneWithoutHardwareHere) {
  const std::string path = FixtureVideo(Spec(160, 96, 6));
  ScopedDeviceAnswers answers("hwdecode=0");
  LogCapture log;
  Json::Value text;
  // Building the text through the JSON library escapes whatever the path contains, so it arrives
  // unchanged.
  text["file_path"] = path;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKHWDecodeCheckEntryInit(Bytes(Record(text.toStyledString())), &handle), VEK_OK) << log.Dump();
  EXPECT_EQ(*static_cast<int*>(handle), 1);
  EXPECT_EQ(GetHWDecodeMode(), 1);
  // The open asked for hardware, found none and went on in software.
  EXPECT_TRUE(log.Has("vek.VEKMediaDecoderFFMpeg", 1, "decoder not support hardware , go back to soft decoder " + path));
  EXPECT_EQ(VEKHWDecodeCheckEntryUpdateRuntimeParam(handle, "{}"), VEK_OK);
  EXPECT_EQ(VEKHWDecodeCheckEntryUninit(handle), VEK_OK);
}

TEST_F(CheckEntryTest, TheAnswerIsTheStyledTextPaddedWithZeroBytes) {
  ScopedDeviceAnswers answers("hwdecode=1");
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKHWDecodeCheckEntryInit(Bytes(Record("")), &handle), VEK_OK);
  // The area is 16 bytes longer than the answer and filled with 'x', so both a byte left unwritten
  // and a write past the end can be seen.
  std::vector<char> area(kAnswerBytes + 16, 'x');
  char* out[1] = {area.data()};
  EXPECT_EQ(VEKHWDecodeCheckEntryDoProcess(handle, 7, nullptr, out), VEK_OK);
  Json::Value expected;
  expected["support_code"] = 1;
  const std::string text = expected.toStyledString();
  // Constructing the string stops at the first zero byte, so this compares the text without its
  // padding.
  EXPECT_EQ(std::string(area.data()), text);
  EXPECT_EQ(text, "{\n\t\"support_code\" : 1\n}\n");
  size_t zeros = 0;
  // Adds one for each zero byte. The text is 24 bytes and the answer 1048575, so 1048551 zeros are
  // expected, and a single leftover 'x' would lower the count.
  for (size_t i = text.size(); i < kAnswerBytes; ++i) zeros += area[i] == '\0';
  EXPECT_EQ(zeros, kAnswerBytes - text.size());
  EXPECT_EQ(area[kAnswerBytes], 'x');  // nothing beyond the padded length
  EXPECT_EQ(VEKHWDecodeCheckEntryDoProcess(nullptr, 0, nullptr, out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHWDecodeCheckEntryUninit(handle), VEK_OK);
}

// The texts are copied into strings, so they can be checked after the callback has returned. The
// starting level of -1 differs from the level the test sends.
struct Received {
  void* user = nullptr;
  std::string event;
  std::string data;
  int level = -1;
  int calls = 0;
};
// Kept at file scope because the callback is a plain function, and its user pointer is itself one
// of the values being checked.
Received g_received;

int RecordReport(void* user, const char* event, const char* data, int level) {
  g_received.user = user;
  g_received.event = event;
  g_received.data = data;
  g_received.level = level;
  ++g_received.calls;
  // An arbitrary value that lets the test see the callback's result come back through
  // VEKDoKeyValueReport.
  return 42;
}

TEST_F(CheckEntryTest, TheReportHookReordersTheArguments) {
  // Just the address matters: it must reach the callback unchanged.
  int user = 0;
  EXPECT_EQ(VEKHWDecodeCheckEntrySetReport(RecordReport, &user), VEK_OK);
  // The report enters through the core's own function, so the check covers the whole way from
  // there through the installed hook to RecordReport. The key and value pairs arrive as compact
  // JSON text.
  EXPECT_EQ(VEKDoKeyValueReport("vekmedia_decoder", {{"is_decoder_use_hwaccel", "2"}}, 2), 42);
  EXPECT_EQ(g_received.calls, 1);
  EXPECT_EQ(g_received.user, &user);
  EXPECT_EQ(g_received.event, "vekmedia_decoder");
  EXPECT_EQ(g_received.data, R"({"is_decoder_use_hwaccel":"2"})");
  EXPECT_EQ(g_received.level, 2);

  // Without a callback the forwarder does nothing.
  EXPECT_EQ(VEKHWDecodeCheckEntrySetReport(nullptr, &user), VEK_OK);
  EXPECT_EQ(VEKDoKeyValueReport("hw_decode_file", {}, 1), 0);
  // The count is still 1, so the earlier callback was really replaced and not called once more.
  EXPECT_EQ(g_received.calls, 1);
  // Clears the core's hook itself, so later tests start without the forwarder.
  VEKSetKeyValueReport(nullptr, nullptr);
}

int g_log_lines = 0;
// The user pointer carries the counter, so a correct count also shows that the pointer given at
// installation is handed back.
void CountLine(void* user, int, const char*, const char*, int, const char*) { ++*static_cast<int*>(user); }

TEST_F(CheckEntryTest, TheLogHookInstallsTheCoresCallback) {
  EXPECT_EQ(VEKHWDecodeCheckEntrySetLogCallback(CountLine, &g_log_lines), VEK_OK);
  VEKHANDLE handle = nullptr;
  // An unfinished array makes Init fail in a known way with two log lines. No handle is produced,
  // so there is nothing to release.
  EXPECT_EQ(VEKHWDecodeCheckEntryInit(Bytes(Record("[")), &handle), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(g_log_lines, 2);  // "parse data failed", "init failed, ret:18"
  // The callback is process-wide and would otherwise go on counting in later tests. The unchanged
  // count after the next failing call shows that it no longer receives lines.
  VEKSetLogFuncSimple(nullptr, nullptr);
  EXPECT_EQ(VEKHWDecodeCheckEntryInit(nullptr, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(g_log_lines, 2);
}

}  // namespace
}  // namespace test
}  // namespace vek
