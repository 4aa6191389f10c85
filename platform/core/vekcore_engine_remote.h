// Remote engines: an engine whose record carries the remote flag runs in a child, the core's own
// host program started in its engine mode. The host program serves such engines through the
// remote-calculation channel with entries of the core itself (never the business library).
// Shared by vek_core (the engine front door, remote calculation) and vek_remote_host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_remotecalc.h"

namespace vek {
namespace core {

// Argument that puts vek_remote_host in its engine mode.
constexpr const char* kEngineHostArgument = "--engine-host";

// Commands of the engine mode: the low byte is the operation, the rest the engine's slot in the
// child. The input area starts the shared memory and the output area follows it.
enum RemoteEngineOp : unsigned {
  kEngineDescribe = 1,  // out: int32 count, then {n, c, h, w} of every input, then every output
  kEngineRun = 2,       // in: the inputs one after the other; out: the outputs one after the other
  kEngineConfig = 3,    // in: uint32 layer length, uint32 text length, the layer, the text
  kEngineClear = 4,     // nothing in or out
  kEngineAdd = 5,       // in: uint32 length and a request text; out: int32 slot of the new engine
  kEngineRemove = 6,    // nothing in or out
};
constexpr unsigned EngineCommand(RemoteEngineOp op, int slot) { return static_cast<unsigned>(op) | (unsigned(slot) << 8); }
constexpr int kMaxRemoteEngines = 1 << 16;

// ---- both sides (vekcore_engine_remote_wire.cpp) ----

// Bytes of one blob in a buffer of the data code: floats for 1, bytes for 16. 0 when the
// dimensions are not positive or the blob is too large for the shared memory.
uint64_t BlobBytes(const std::array<int, 4>& dims, int data_code);
// Places the blobs one after the other, each at a multiple of 64 bytes: offsets[i] is blob i's
// offset; answers the bytes of the whole area, or 0 when it exceeds the shared-memory limit.
uint64_t LayoutBlobs(const std::vector<uint64_t>& bytes, std::vector<uint64_t>* offsets);
// The request as the text that crosses to the child, and back. FromText checks every field's
// type and range; false (with the reason) for anything else.
std::string RequestToText(const ModelEngineRequest& request);
bool RequestFromText(const char* text, size_t length, ModelEngineRequest* request, std::string* error);

// ---- host side (vek_core) ----

// Makes the remote engine for a checked request: a child of its own for an empty container key,
// else the child shared by the engines of that key.
VEKErrorCode_ CreateRemoteEngine(const ModelEngineRequest& request, VEKEngine** engine);
// Starts vek_remote_host in its engine mode with the record the core filled itself (its start-up
// text holds the request); otherwise as VEKRemoteCalcStartup.
VEKErrorCode_ StartEngineHost(const _VEKRCParam* record, VEKHANDLE* handle);

// ---- child side (vek_remote_host) ----

// The entries of the engine mode, in the shape of the business library's remote entries. The
// process entry's in[1] and out[1] point to the uint64 sizes of the two areas.
int EngineHostInit(const unsigned char* record, VEKHANDLE* host);
int EngineHostUninit(VEKHANDLE host);
int EngineHostProcess(VEKHANDLE host, unsigned command, void** in, void** out);
int EngineHostRuntime(VEKHANDLE host, const char* text);

}  // namespace core
}  // namespace vek
