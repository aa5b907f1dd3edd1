#pragma once
// Runs the real velnor with a command line, as a child in a session of its own (no
// controlling terminal), in a test's folder, on the simulated board with the virtual clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_command.h"
#include "tests/support/temp_dir.h"

namespace velnor::commands::testing {

using test_support::TempDir;

struct Outcome {
  int status = -1;  // exit status, -1 when a signal ended it
  std::string out;
  std::string err;
};

struct RunOptions : test_support::RunSettings {
  RunOptions() { board = "sim:clock=virtual,chip=2051,state=chip.state"; }
  std::string input;   // a file of the folder as standard input; empty: /dev/null
  std::string output;  // standard output into this path (/dev/full); empty: Outcome::out
};

using test_support::read_file;

// The one JSON object a --json run gives on standard output; a failure of the test, and
// an empty object, when there is none.
inline nlohmann::json json_of(const Outcome& run) {
  try {
    return nlohmann::json::parse(run.out);
  } catch (const nlohmann::json::parse_error&) {
    ADD_FAILURE() << "no JSON on standard output: " << run.out << run.err;
    return nlohmann::json::object();
  }
}

// Starts velnor with `args` in `dir`, its standard output and error into `streams`.
inline pid_t start_velnor(const TempDir& dir, const std::vector<std::string>& args,
                          const RunOptions& options, const TempDir& streams) {
  std::vector<std::string> words{VELNOR_PATH};
  words.insert(words.end(), args.begin(), args.end());
  const test_support::ChildCommand command(std::move(words), options.child_environment_in(dir.path()),
                                           dir.path().string(), 120);
  const std::string in_path = options.input.empty() ? "/dev/null" : (dir / options.input).string();
  const std::string out_path = options.output.empty() ? (streams / "out").string() : options.output;
  const std::string err_path = (streams / "err").string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
    options.limit_file_size();
    command.exec_with_files(in_path.c_str(), out_path.c_str(), err_path.c_str());
  }
  return pid;
}

inline Outcome wait_velnor(pid_t pid, const TempDir& streams) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  Outcome result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = streams.read("out");
  result.err = streams.read("err");
  return result;
}

inline Outcome run_velnor(const TempDir& dir, const std::vector<std::string>& args,
                          const RunOptions& options = {}) {
  const TempDir streams;
  return wait_velnor(start_velnor(dir, args, options, streams), streams);
}

// A run that `at_marker` is done to part way through its loop over the chip: its trace is
// a FIFO that this side reads, so the run cannot go on faster than it is read. Once
// `bytes` of the trace have come after its first `marker`, `at_marker` is called with the
// child's pid, the run waiting on its trace meanwhile; the rest is read to the end.
// `fifo_name` is the trace's name as the run makes it (one board's of several: "trace-1.fifo").
inline Outcome run_velnor_paused(const TempDir& dir, const std::vector<std::string>& args,
                                 RunOptions options, const std::string& marker, std::size_t bytes,
                                 const std::function<void(pid_t)>& at_marker,
                                 std::string* trace_seen,
                                 const std::string& fifo_name = "trace.fifo") {
  options.trace = "trace.fifo";
  const std::string fifo = (dir / fifo_name).string();
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  const TempDir streams;
  const pid_t pid = start_velnor(dir, args, options, streams);
  const int reader = ::open(fifo.c_str(), O_RDONLY);
  std::string& seen = *trace_seen;
  bool done = false;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(reader, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(got));
    const std::size_t at = seen.find(marker);
    if (!done && at != std::string::npos && seen.size() - at > bytes) {
      at_marker(pid);
      done = true;
    }
  }
  ::close(reader);
  return wait_velnor(pid, streams);
}

// A run stopped part way through its loop over the chip by `signal`.
inline Outcome run_velnor_interrupted(const TempDir& dir, const std::vector<std::string>& args,
                                      RunOptions options, const std::string& marker,
                                      std::size_t bytes, int signal, std::string* trace_seen,
                                      const std::string& fifo_name = "trace.fifo") {
  return run_velnor_paused(
      dir, args, std::move(options), marker, bytes, [signal](pid_t pid) { ::kill(pid, signal); },
      trace_seen, fifo_name);
}

}  // namespace velnor::commands::testing
