// A scripted stand-in for the child process of remote calculation, for the byte-level and failure
// tests of remote clients: while the object lives, every start-up whose record passes the core's
// checks is taken over (vek::SetRemoteCalcInterceptor) and runs here, in this process.
//
//   vek::test::RemoteCalcSubstitute remote;
//   remote.Command(10012).Command(0, [](int, unsigned char* m, uint64_t) { m[600] = 1; return 0; });
//   ... the client under test starts, resizes, sends commands and runtime texts ...
//   remote.StartupRecord()          // the 34,144 bytes of the last start-up record
//   remote.MemInfos()[0].input_size // every memory record, in order
//   remote.Commands()[1].memory     // the shared memory as the client left it for command 2
//
// The shared memory is a heap block of exactly the size asked for (a page before the first
// resize), so the sanitizers see a client that writes past it; it moves on every growth, as the
// child's does. Scripted answers are used in order, per kind; after the script a command runs the
// handler given with OnCommand (or answers 0), a resize or runtime text answers 0. A scripted 25
// or 10004 ends the calculation as the core does: later calls answer 10004.
//
// InProcessEntry() runs the library's own remote entry points in this process instead: the
// initialisation entry on the start-up record, the command entry with in = {memory, &size}, the
// runtime entry with the text. Scripted answers still come first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vekcore/vekcore_remotecalc.h"

namespace vek {
namespace test {

class RemoteCalcSubstitute {
 public:
  // command, the shared memory and its size: the command's answer.
  using Handler = std::function<VEKErrorCode_(int command, unsigned char* memory, uint64_t size)>;

  struct CommandRecord {
    int command = 0;
    std::vector<unsigned char> memory;  // a copy of the shared memory before the command ran
  };

  RemoteCalcSubstitute();
  ~RemoteCalcSubstitute();
  RemoteCalcSubstitute(const RemoteCalcSubstitute&) = delete;
  RemoteCalcSubstitute& operator=(const RemoteCalcSubstitute&) = delete;

  // ---- script ----
  // What the start-up answers (0: a calculation is made).
  RemoteCalcSubstitute& StartupCode(VEKErrorCode_ code);
  // An asynchronous start stays initialising for this many calls (resizes, commands, runtime
  // texts), which answer 10012; IsInited says VEK_RC_INIT_STARTING meanwhile.
  RemoteCalcSubstitute& StartingFor(int calls);
  RemoteCalcSubstitute& Command(VEKErrorCode_ code, Handler handler = nullptr);
  RemoteCalcSubstitute& MemInfo(VEKErrorCode_ code);
  RemoteCalcSubstitute& Runtime(VEKErrorCode_ code);
  RemoteCalcSubstitute& OnCommand(Handler handler);
  // Whether commands are recorded with a copy of the shared memory (default true). Without, no
  // command record is kept, so that a steady state allocates nothing here.
  RemoteCalcSubstitute& KeepMemory(bool keep);
  RemoteCalcSubstitute& InProcessEntry();

  // ---- records ----
  std::vector<unsigned char> StartupRecord() const;  // empty before a start
  bool StartedAsync() const;
  int Startups() const;
  std::vector<_VEKRCMemInfo> MemInfos() const;
  std::vector<std::string> RuntimeTexts() const;
  std::vector<CommandRecord> Commands() const;
  std::vector<int> CommandNumbers() const;
  uint64_t SharedSize() const;  // input + output of the last accepted resize
  int Live() const;             // calculations made and not destroyed
  int Destroyed() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace test
}  // namespace vek
