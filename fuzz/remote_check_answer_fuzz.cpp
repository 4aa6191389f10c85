// What a hardware-decode check child hands back: the answer in the output area (read within the
// area, which here holds exactly the input) and the payload of a report message.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/core/vekcore_internal.h"
#include "platform/core/vekcore_remotecalc_channel.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  write("styled_answer", vekfuzz::ToBytes(std::string("{\n\t\"support_code\" : 1\n}\n") + '\0'));
  write("text_code", vekfuzz::ToBytes(std::string(R"({"support_code": "1"})") + '\0'));
  write("unterminated", vekfuzz::ToBytes(R"({"support_code": 0})"));
  write("report", vekfuzz::ToBytes(std::string("vekmedia_decoder\0{\"is_decoder_use_hwaccel\":\"2\"}\0", 48)));
  write("report_not_texts", vekfuzz::ToBytes(std::string("hw_decode_file\0{\"vek_ret\":25,\"a\":[1]}\0", 38)));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the area is caught (one byte held for an empty input).
  std::vector<char> area(data, data + size);
  if (area.empty()) area.push_back('x');
  bool supported = false;
  vek::core::ReadHWDecodeCheckAnswer(area.data(), size, &supported);

  vek::rc::Message message;
  message.header.type = vek::rc::kReport;
  message.payload.assign(data, data + size);
  std::string event;
  std::map<std::string, std::string> report;
  vek::rc::ParseReport(message, &event, &report);
  return 0;
}
