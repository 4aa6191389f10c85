// The sealed model container:
//   0  8   "VEKSEAL1"
//   8  1   version 1
//   9  1   cipher 1: XChaCha20-Poly1305 (IETF)
//   10 6   zero
//   16 24  nonce
//   40 8   plain length, little-endian
//   48     ciphertext with its 16-byte tag; the 48 header bytes are authenticated with it
#include "vekcore/vekcore_seal.h"
#include "vekcore_guard.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Encrypts model files into a container and decrypts them again with one process-wide key.
// SealModelBytes and OpenSealedModel each take a short-lived copy of that key through CurrentKey,
// use it for one cipher call and wipe it. A key set by VEKSetModelKey comes first, the environment
// variable second. Opening checks format, size and key in that order before it decrypts, so the
// caller can tell these failures apart.
constexpr unsigned char kMagic[8] = {'V', 'E', 'K', 'S', 'E', 'A', 'L', '1'};
constexpr size_t kHeaderSize = 48;
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// Structure files and weights of the networks this core runs stay far below this.
constexpr uint64_t kMaxPlainSize = uint64_t(1) << 32;

// The nonce and length offsets, 16 and 40, are written as plain numbers below, so other sizes from
// the library must stop the build.
static_assert(kNonceSize == 24 && kKeySize == 32, "container layout");

bool SodiumReady() {
  // sodium_init answers 1 when it has run before, so only a negative result is a failure. The
  // static keeps the answer for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The key set through VEKSetModelKey, in guarded memory.
struct KeyStore {
  std::mutex lock;
  unsigned char* key = nullptr;  // kKeySize bytes from sodium_malloc, or null
};

KeyStore& Keys() {
  static auto* store = new KeyStore;  // never destroyed, like the engines it serves
  return *store;
}

// Copies the key in force into key (the set key, else VEK_MODEL_KEY). error says why there is none.
bool CurrentKey(unsigned char key[kKeySize], std::string* error) {
  KeyStore& store = Keys();
  {
    // Copying under the lock keeps VEKSetModelKey from freeing or overwriting the block halfway.
    // The caller wipes its copy.
    std::lock_guard<std::mutex> guard(store.lock);
    if (store.key != nullptr) {
      std::memcpy(key, store.key, kKeySize);
      return true;
    }
  }
  const char* hex = std::getenv("VEK_MODEL_KEY");
  if (hex == nullptr || *hex == '\0') {
    if (error) *error = "no model key is set (VEK_MODEL_KEY or VEKSetModelKey)";
    return false;
  }
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first character that is no hex digit and
  // still succeeds, so len has to be checked too: a bad character after 10 digits gives 5.
  if (std::strlen(hex) != kKeySize * 2 ||
      sodium_hex2bin(key, kKeySize, hex, kKeySize * 2, nullptr, &len, &end) != 0 || len != kKeySize) {
    sodium_memzero(key, kKeySize);
    if (error) *error = "VEK_MODEL_KEY is not 64 hex digits";
    return false;
  }
  return true;
}

void PutLength(unsigned char* p, uint64_t v) {
  // Shifts fix the byte order whatever the machine's own: 300 is stored as 2C 01 followed by six
  // zeros.
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t GetLength(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

}  // namespace

VEKErrorCode_ VEKSetModelKey(const unsigned char* key, int key_len) {
  return vek::GuardedCall("VEKCore", "vekcore_engine_seal", "VEKSetModelKey", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (!SodiumReady()) return VEK_ERR_NOT_SUPPORTED;
    // Null and zero length together clear the key; one without the other is refused.
    if ((key == nullptr) != (key_len == 0)) return VEK_ERR_INVALID_PARAM;
    if (key != nullptr && key_len != static_cast<int>(kKeySize)) return VEK_ERR_INVALID_PARAM;
    KeyStore& store = Keys();
    std::lock_guard<std::mutex> guard(store.lock);
    if (key == nullptr) {
      if (store.key != nullptr) sodium_free(store.key);  // sodium_free wipes the block
      store.key = nullptr;
      return VEK_OK;
    }
    if (store.key == nullptr) {
      store.key = static_cast<unsigned char*>(sodium_malloc(kKeySize));
      if (store.key == nullptr) return VEK_ERR_NO_MEMORY;
    }
    std::memcpy(store.key, key, kKeySize);
    return VEK_OK;
  });
}

namespace vek {

bool IsSealedModel(const unsigned char* data, size_t size) {
  // Looks at the magic alone, so a container cut short after it still counts as sealed and is then
  // refused by OpenSealedModel.
  return data != nullptr && size >= sizeof(kMagic) && std::memcmp(data, kMagic, sizeof(kMagic)) == 0;
}

VEKErrorCode_ SealModelBytes(const unsigned char* data, size_t size, std::vector<unsigned char>& out) {
  if (data == nullptr && size != 0) return VEK_ERR_INVALID_PARAM;
  if (!SodiumReady()) return VEK_ERR_NOT_SUPPORTED;
  if (size > kMaxPlainSize) return VEK_ERR_INVALID_PARAM;
  unsigned char key[kKeySize];
  if (!CurrentKey(key, nullptr)) return VEK_CORE_KEY_MISSING;
  // Zeroing also fills the reserved bytes 10 to 15. An empty model gives 48 + 0 + 16 = 64 bytes.
  // data must not point into out, since this overwrites it.
  out.assign(kHeaderSize + size + kTagSize, 0);
  std::memcpy(out.data(), kMagic, sizeof(kMagic));
  out[8] = 1;
  out[9] = 1;
  // Drawn afresh for each container, as the cipher must not meet the same nonce twice under one
  // key.
  randombytes_buf(out.data() + 16, kNonceSize);
  PutLength(out.data() + 40, size);
  unsigned long long written = 0;
  // The header goes in as additional data, so its length field has to be written before this call.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kHeaderSize, &written, data, size, out.data(), kHeaderSize,
                                             nullptr, out.data() + 16, key);
  sodium_memzero(key, sizeof(key));
  return VEK_OK;
}

VEKErrorCode_ OpenSealedModel(const unsigned char* data, size_t size, std::vector<unsigned char>& out,
                              std::string* error) {
  if (!IsSealedModel(data, size) || size < kHeaderSize + kTagSize) {
    if (error) *error = "not a sealed model container";
    return VEK_CORE_BAD_MODEL;
  }
  if (data[8] != 1 || data[9] != 1) {
    if (error) *error = "sealed with an unknown container version or cipher";
    return VEK_CORE_BAD_MODEL;
  }
  uint64_t plain = GetLength(data + 40);
  // The limit is tested first so that the sum cannot wrap. A plain length of 1000 requires exactly
  // 1064 bytes.
  if (plain > kMaxPlainSize || plain + kHeaderSize + kTagSize != size) {
    if (error) *error = "sealed container is truncated or has trailing bytes";
    return VEK_CORE_BAD_MODEL;
  }
  if (!SodiumReady()) {
    if (error) *error = "the cipher library did not start";
    return VEK_ERR_NOT_SUPPORTED;
  }
  unsigned char key[kKeySize];
  if (!CurrentKey(key, error)) return VEK_CORE_KEY_MISSING;
  out.assign(static_cast<size_t>(plain), 0);
  unsigned long long opened = 0;
  int ret = crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &opened, nullptr, data + kHeaderSize,
                                                       size - kHeaderSize, data, kHeaderSize, data + 16, key);
  sodium_memzero(key, sizeof(key));
  // A wrong key and a changed byte in header, ciphertext or tag fail alike, so the message names
  // both.
  if (ret != 0) {
    out.clear();
    if (error) *error = "the model key does not open it (wrong key or altered file)";
    return VEK_CORE_KEY_REJECTED;
  }
  return VEK_OK;
}

std::string NewModelKeyHex() {
  if (!SodiumReady()) return std::string();
  unsigned char key[kKeySize];
  randombytes_buf(key, sizeof(key));
  char hex[kKeySize * 2 + 1];
  sodium_bin2hex(hex, sizeof(hex), key, sizeof(key));
  sodium_memzero(key, sizeof(key));
  std::string text(hex);
  sodium_memzero(hex, sizeof(hex));
  return text;
}

}  // namespace vek
