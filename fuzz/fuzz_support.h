// What the libFuzzer targets share: quiet logs, the scratch file for parsers that read a path, and
// the seed corpus each target makes with the project's own writers.
//
//   static void Seeds(const vekfuzz::SeedWriter& write) { write("tiny", vekfuzz::ToBytes("...")); }
//   VEK_FUZZ_SEEDS(Seeds);
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { ...; return 0; }
//
// Run with VEK_FUZZ_SEEDS=DIR, a target writes its seeds into DIR and exits (tools/fuzz.sh does this).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vekfuzz {

using Bytes = std::vector<unsigned char>;
using SeedWriter = std::function<void(const std::string& name, const Bytes& bytes)>;

struct SeedMaker {
  explicit SeedMaker(void (*make)(const SeedWriter& write));
};

Bytes ToBytes(const std::string& text);
void Append(Bytes& out, const Bytes& more);

// Writes the bytes to this process's scratch file (name ends in suffix) and answers its path.
std::string ScratchFile(const uint8_t* data, size_t size, const std::string& suffix = "");
// This process's scratch directory (removed at exit).
const std::string& ScratchDir();

// Channel messages for the remote targets: SendFramed sends each "2-byte little-endian length,
// then that many bytes" of data as one message on socket (at most 64 of them) and closes the
// writing side; Framed makes one such entry of a header and a payload.
void SendFramed(int socket, const uint8_t* data, size_t size);
Bytes Framed(uint32_t type, int32_t code, uint64_t a, uint64_t b, uint64_t c, const std::string& payload = "");

// Splits the input at its first NUL byte: the text before it, the bytes after it (empty without one).
void SplitAtNul(const uint8_t* data, size_t size, std::string& text, Bytes& rest);

}  // namespace vekfuzz

#define VEK_FUZZ_SEEDS(fn) static ::vekfuzz::SeedMaker vek_fuzz_seed_maker_(fn)
