#pragma once
// Runs the real velnor with a command line, as a child in a session of its own (no
// controlling terminal), in a test's folder, on the simulated board with the virtual clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_command.h"
#include "tests/support/said_words.h"
#include "tests/support/temp_dir.h"

namespace velnor::commands::testing {

using test_support::says;
using test_support::Says;
using test_support::flat;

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
  std::string folder;  // a folder of the run's folder to start in; empty: that folder
  std::string fd3;     // a file of the folder, made anew, as descriptor 3; empty: none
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
                                           (dir / options.folder).string(), 120);
  const std::string in_path = options.input.empty() ? "/dev/null" : (dir / options.input).string();
  const std::string out_path = options.output.empty() ? (streams / "out").string() : options.output;
  const std::string err_path = (streams / "err").string();
  const std::string fd3_path = options.fd3.empty() ? std::string() : (dir / options.fd3).string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) ::signal(signal, SIG_DFL);
    options.limit_file_size();
    if (!fd3_path.empty()) {
      const int fd = ::open(fd3_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, 3) < 0) ::_exit(126);
    }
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

// How many bus accesses a run makes before the `nth` line of its text trace that gives
// `event` ("outb 0378 89", "delay 20": the line without its time), and `more` after it:
// where the simulated board's pause=N stops a run like it inside the loop that line
// starts, whatever that loop's accesses are.
inline std::uint64_t access_after(const std::string& trace, const std::string& event,
                                  int nth, std::uint64_t more) {
  std::uint64_t accesses = 0;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string what = line.substr(line.find(' ') + 1);
    if (what == event && --nth == 0) break;
    if (what.starts_with("outb ") || what.starts_with("outw ") || what.starts_with("inb "))
      ++accesses;
  }
  return accesses + more;
}

// A run that `at_pause` is done to part way through: the simulated board pauses at its
// bus access `pause_at` (pause=N: the run stops itself there, so nothing can run ahead of
// the test), `at_pause` is called with the child's pid, then SIGCONT, and the run goes on
// to its end. A board that pauses after that (another board of a run on several) goes on
// at once.
inline Outcome run_velnor_paused(const TempDir& dir, const std::vector<std::string>& args,
                                 RunOptions options, std::uint64_t pause_at,
                                 const std::function<void(pid_t)>& at_pause) {
  options.board += ",pause=" + std::to_string(pause_at);
  const TempDir streams;
  const pid_t pid = start_velnor(dir, args, options, streams);
  bool paused = false;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!WIFSTOPPED(status)) {
      Outcome result;
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.out = streams.read("out");
      result.err = streams.read("err");
      return result;
    }
    if (!paused) at_pause(pid);
    paused = true;
    ::kill(pid, SIGCONT);
  }
  return wait_velnor(pid, streams);
}

// A run stopped part way through by `signal`, sent where the board pauses.
inline Outcome run_velnor_interrupted(const TempDir& dir, const std::vector<std::string>& args,
                                      RunOptions options, std::uint64_t pause_at, int signal) {
  return run_velnor_paused(dir, args, std::move(options), pause_at,
                           [signal](pid_t pid) { ::kill(pid, signal); });
}

}  // namespace velnor::commands::testing
