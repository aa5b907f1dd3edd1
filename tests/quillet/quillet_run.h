#pragma once
// Runs the real quillet binary as a child in a fresh directory: in a session of its own,
// so it has no controlling terminal and never reads the developer's keyboard; keys from
// a pipe; standard output and standard error captured apart.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_command.h"
#include "tests/support/temp_dir.h"

namespace velnor::quillet::testing {

struct RunResult {
  int status = -1;   // exit status, or -1 when the child was killed by a signal
  int killed_by = 0;
  std::string out;   // standard output
  std::string err;   // standard error: the console, since there is no terminal
};

struct RunOptions : test_support::RunSettings {
  RunOptions() { trace = "trace.txt"; }
  std::string keys = "kkkkkkkk";  // what standard input holds; then end of input
  // When standard error first holds `signal_at`, the child gets `signal`; standard
  // input then stays open, so only the signal can end a key wait.
  std::string signal_at;
  int signal = 0;
  // The child starts with `signal` ignored, as under nohup; its input then ends once
  // the signal has been sent.
  bool signal_ignored = false;
  // Unless 0, the pipe of the child's standard error holds only this many bytes, so the
  // child cannot run further ahead of what the test has read than that: a run paced
  // by its reader, with no wait of the test's own.
  int console_pipe_size = 0;
};

using test_support::TempDir;

RunResult run_quillet(const TempDir& dir, const std::vector<std::string>& args,
                      const RunOptions& options);

// A run that goes on while the test does other things: started at once (without the
// signal options), its input kept open until finish().
class QuilletChild {
 public:
  QuilletChild(const TempDir& dir, const std::vector<std::string>& args,
               const RunOptions& options);
  ~QuilletChild();
  QuilletChild(const QuilletChild&) = delete;
  QuilletChild& operator=(const QuilletChild&) = delete;

  // Sends `keys`, its input kept open.
  void send_keys(const std::string& keys);
  // Reads its output until standard error holds `text`; false when the child ended first.
  bool wait_for_console(const std::string& text);
  // Sends `keys`, ends its input, reads the rest and waits for the child.
  RunResult finish(const std::string& keys);
  // Waits until the child is blocked in system call `number` (SYS_openat ...); false
  // when it ends first (see test_support::wait_blocked_in).
  bool wait_blocked_in(long number);
  // Sends `signal` where the child is now, then reads the rest and waits for it.
  RunResult end_with(int signal);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int streams_[2] = {-1, -1};  // standard output, standard error
  RunResult result_;
};

// A run on a pseudo-terminal that becomes the child's controlling terminal. `key` is
// typed each time the output shows `key_at` anew; with `signal` set, the child gets that
// signal instead, the first time, once its key wait has put the terminal in raw mode. `local_flags_after` gets
// the terminal's settings after the run: local flags (c_lflag).
struct TerminalRun {
  int status = -1;
  std::string output;  // everything the child wrote to the terminal
  unsigned long local_flags_after = 0;
};
TerminalRun run_quillet_on_terminal(const TempDir& dir, const std::vector<std::string>& args,
                                    const std::string& key_at, const std::string& key,
                                    int signal = 0);

// Intel HEX text for `bytes` placed from `address` on, 16 per record, then the end
// record; `line_end` between records.
std::string hex_file(const std::vector<std::uint8_t>& bytes, std::uint16_t address = 0,
                     const std::string& line_end = "\r\n");

// One event of a VELNOR_TRACE text file.
struct TraceEvent {
  std::string kind;  // outb, outw, inb, delay
  unsigned address = 0;
  unsigned value = 0;
};
std::vector<TraceEvent> read_trace(const std::filesystem::path& file);
bool has_port_access(const std::vector<TraceEvent>& events);

}  // namespace velnor::quillet::testing
