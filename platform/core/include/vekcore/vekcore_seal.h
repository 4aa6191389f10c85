// Sealed model files (.en / .en2, or a sealed .bin): the core's own container, authenticated
// encryption with a 32-byte key that the host sets. The key is never built in, never logged and
// never written anywhere by the core; sealed files are opened in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vekcore/vekcore_defs.h"

extern "C" {
// Sets the model key (32 bytes); null / 0 forgets it, so the environment setting VEK_MODEL_KEY
// (64 hex digits) applies again. Answers 0, or 2 for a key of another length.
VEKCORE_API VEKErrorCode_ VEKSetModelKey(const unsigned char* key, int key_len);
}

namespace vek {

// True when the bytes start like a sealed container.
VEKCORE_API bool IsSealedModel(const unsigned char* data, size_t size);
// Seals plain bytes with the current key into out. 10003 without a key.
VEKCORE_API VEKErrorCode_ SealModelBytes(const unsigned char* data, size_t size, std::vector<unsigned char>& out);
// Opens a sealed container with the current key. 10003 without a key, 10020 when the key does not
// open it or the bytes were altered, 10001 when it is not a container. error: the reason, for logs.
VEKCORE_API VEKErrorCode_ OpenSealedModel(const unsigned char* data, size_t size, std::vector<unsigned char>& out,
                                          std::string* error);
// A fresh random key, as 64 hex digits.
VEKCORE_API std::string NewModelKeyHex();

}  // namespace vek
