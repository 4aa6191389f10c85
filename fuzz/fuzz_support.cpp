/*
 * Gives fuzz targets their startup step, scratch storage and input encoders. A target's static
 * SeedMaker stores its seed function before main runs; LLVMFuzzerInitialize then either writes
 * those seeds and exits, or silences the log and lets fuzzing begin. The other helpers turn byte
 * buffers into a file, socket messages or a split pair.
 */
#include "fuzz/fuzz_support.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vekcore/vekcore_log.h"

namespace vekfuzz {

namespace {

// Constant initialisation sets this before any SeedMaker constructor runs, whatever the source
// file order. A later SeedMaker replaces an earlier one.
void (*g_seed_maker)(const SeedWriter&) = nullptr;

void Discard(void*, int, const char*, const char*, int, const char*) {}

std::string MakeScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vek_fuzz_XXXXXX").string();
  const char* made = ::mkdtemp(&pattern[0]);
  if (made == nullptr) {
    std::perror("vek fuzz: scratch directory");
    std::exit(1);
  }
  std::string dir = made;
  // The exit handler captures nothing, so the path must live in a static. Being constructed before
  // atexit registers the handler, it is destroyed only after the handler has used it.
  static std::string removed_at_exit;
  removed_at_exit = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(removed_at_exit, ec);
  });
  return dir;
}

int WriteSeeds(const char* dir) {
  if (g_seed_maker == nullptr) {
    std::fprintf(stderr, "vek fuzz: this target makes no seeds\n");
    return 0;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int written = 0;
  g_seed_maker([&](const std::string& name, const Bytes& bytes) {
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (out) ++written;
  });
  std::fprintf(stderr, "vek fuzz: %d seeds in %s\n", written, dir);
  // A registered maker that yields no file ends the process with 1; a target without a maker ends
  // with 0.
  return written > 0 ? 0 : 1;
}

}  // namespace

SeedMaker::SeedMaker(void (*make)(const SeedWriter& write)) { g_seed_maker = make; }

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir();
  return dir;
}

std::string ScratchFile(const uint8_t* data, size_t size, const std::string& suffix) {
  std::string path = ScratchDir() + "/input" + suffix;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror("vek fuzz: scratch file");
    std::abort();
  }
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

void SendFramed(int socket, const uint8_t* data, size_t size) {
  int messages = 0;
  for (size_t at = 0; at + 2 <= size && messages < 64; ++messages) {
    size_t n = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    // A length past the end is cut to what is left: 05 00 41 42 asks for 5 bytes and sends 2.
    n = n < size - at ? n : size - at;
    ::send(socket, data + at, n, MSG_NOSIGNAL);
    at += n;
  }
  ::shutdown(socket, SHUT_WR);
}

Bytes Framed(uint32_t type, int32_t code, uint64_t a, uint64_t b, uint64_t c, const std::string& payload) {
  struct {
    uint32_t type;
    int32_t code;
    uint64_t a, b, c;
  } header{type, code, a, b, c};
  static_assert(sizeof(header) == 32, "the channel's message header");
  Bytes m(reinterpret_cast<unsigned char*>(&header), reinterpret_cast<unsigned char*>(&header) + sizeof(header));
  m.insert(m.end(), payload.begin(), payload.end());
  // A 300-byte payload gives 332 bytes, so the prefix is 4c 01. Two bytes count to 65535, which
  // leaves at most 65503 for the payload.
  Bytes framed = {static_cast<unsigned char>(m.size() & 0xff), static_cast<unsigned char>(m.size() >> 8)};
  Append(framed, m);
  return framed;
}

void SplitAtNul(const uint8_t* data, size_t size, std::string& text, Bytes& rest) {
  const void* nul = size ? std::memchr(data, 0, size) : nullptr;
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  text.assign(reinterpret_cast<const char*>(data), n);
  // For "ab", NUL, "cd", n is 2 and rest starts at offset 3. Without a NUL both ends coincide.
  rest.assign(nul ? data + n + 1 : data + size, data + size);
}

}  // namespace vekfuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* dir = std::getenv("VEK_FUZZ_SEEDS")) std::exit(vekfuzz::WriteSeeds(dir));
  // Every refused input logs its reason; the lines would only slow the run.
  VEKSetLogFuncSimple(vekfuzz::Discard, nullptr);
  return 0;
}
