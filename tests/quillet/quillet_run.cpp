#include "tests/quillet/quillet_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <span>
#include <stdexcept>

#include "tests/support/blocked_in.h"
#include "tests/support/child_command.h"
#include "tests/support/hex_record.h"

namespace velnor::quillet::testing {

namespace {

// A child that somehow waits for ever is ended by its own alarm, which exec keeps.
constexpr unsigned child_watchdog_seconds = 120;

// A child may end before it has read every key: the write then fails with EPIPE, which
// ends the keys, instead of a SIGPIPE that would end the test. Children get the signal's
// default back (reset_stop_signals).
void write_all(int fd, const std::string& text) {
  static const bool pipe_signal_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)pipe_signal_ignored;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the child stopped reading: what it read is what counts
    }
    done += static_cast<std::size_t>(n);
  }
}

// In the child before exec: the stop signals, SIGXFSZ and SIGPIPE as a fresh login has
// them, whatever this test process inherited (a background job of a script ignores
// SIGINT) or set itself, with `ignored` (unless 0) ignored. Async-signal-safe.
void reset_stop_signals(int ignored) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = signal == ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// quillet with `args` in the run's directory.
test_support::ChildCommand quillet_command(const TempDir& dir,
                                           const std::vector<std::string>& args,
                                           const RunOptions& options) {
  std::vector<std::string> words{QUILLET_PATH};
  words.insert(words.end(), args.begin(), args.end());
  return {std::move(words), options.child_environment_in(dir.path()), dir.path().string(),
          child_watchdog_seconds};
}

// The test's ends of the pipes. Nothing here closes them or reaps the child: whoever receives the
// struct must do both.
struct PipedChild {
  pid_t pid = -1;
  int input = -1;
  int streams[2] = {-1, -1};  // standard output, standard error
};

// Starts quillet in a session of its own on three pipes, `ignored` (unless 0) ignored.
PipedChild start_piped(const TempDir& dir, const std::vector<std::string>& args,
                       const RunOptions& options, int ignored) {
  const test_support::ChildCommand command = quillet_command(dir, args, options);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.console_pipe_size != 0 &&
      ::fcntl(err[1], F_SETPIPE_SZ, options.console_pipe_size) < 0)
    throw std::runtime_error("the console's pipe cannot be made smaller");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::setsid();
    reset_stop_signals(ignored);
    options.limit_file_size();
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    command.exec();
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  PipedChild child;
  child.pid = pid;
  child.input = in[1];
  child.streams[0] = out[0];
  child.streams[1] = err[0];
  return child;
}

// One poll's worth of output into `result`; false once both streams have ended.
bool read_round(int (&streams)[2], RunResult& result) {
  // poll skips a negative descriptor and leaves its revents 0, so a stream that has ended can keep
  // its place in the array.
  pollfd watch[2] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}};
  if (streams[0] < 0 && streams[1] < 0) return false;
  // An interrupted poll counts as a round without output, and the caller simply asks again.
  if (::poll(watch, 2, -1) < 0) return errno == EINTR;
  std::string* sinks[2] = {&result.out, &result.err};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
    // read of 0 bytes is what retires it.
    if (streams[i] < 0 || watch[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(streams[i], buffer, sizeof buffer);
    if (n <= 0) {
      ::close(streams[i]);
      // `streams` is the caller's own array, so this also keeps QuilletChild's destructor from
      // closing the descriptor again.
      streams[i] = -1;
      continue;
    }
    sinks[i]->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Sets just one of the two fields: an exit with 1 gives status 1 and killed_by 0, a death by
// SIGKILL leaves status at -1.
void reap(pid_t pid, RunResult& result) {
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.killed_by = WTERMSIG(wait_status);
}

}  // namespace

RunResult run_quillet(const TempDir& dir, const std::vector<std::string>& args,
                      const RunOptions& options) {
  PipedChild child =
      start_piped(dir, args, options, options.signal_ignored ? options.signal : 0);
  const bool signalling = options.signal != 0;
  // The keys go in before any output is read, so they should be few enough for the pipe to hold.
  write_all(child.input, options.keys);
  if (!signalling) {
    ::close(child.input);
    child.input = -1;
  }

  RunResult result;
  bool signalled = false;
  while (read_round(child.streams, result)) {
    // The search covers all of standard error so far, so a marker split between two reads is still
    // found; `signalled` keeps later rounds from sending the signal again.
    if (signalling && !signalled &&
        result.err.find(options.signal_at) != std::string::npos) {
      ::kill(child.pid, options.signal);
      signalled = true;
      if (options.signal_ignored) {
        ::close(child.input);
        child.input = -1;
      }
    }
  }
  // Still open here if the signal was not ignored or `signal_at` never appeared.
  if (child.input >= 0) ::close(child.input);
  reap(child.pid, result);
  return result;
}

QuilletChild::QuilletChild(const TempDir& dir, const std::vector<std::string>& args,
                           const RunOptions& options) {
  // The 0 means no signal starts out ignored. `options.keys` is not used either: input comes from
  // send_keys and finish.
  const PipedChild child = start_piped(dir, args, options, 0);
  pid_ = child.pid;
  input_ = child.input;
  streams_[0] = child.streams[0];
  streams_[1] = child.streams[1];
}

QuilletChild::~QuilletChild() {
  for (int fd : {input_, streams_[0], streams_[1]})
    if (fd >= 0) ::close(fd);
  // After finish the pid is -1, and kill(-1) would reach every process this user may signal, so
  // the check matters. Otherwise a test that left early has its child killed and reaped here.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
}

// Looks through everything read since the start, so text that has already appeared returns true at
// once. What it reads stays in result_ for finish.
bool QuilletChild::wait_for_console(const std::string& text) {
  while (result_.err.find(text) == std::string::npos)
    if (!read_round(streams_, result_)) return false;
  return true;
}

// Ends the child's life, so call either this or end_with, and only once. Input is closed before
// draining, or a child waiting for a key would keep its streams open for ever.
RunResult QuilletChild::finish(const std::string& keys) {
  write_all(input_, keys);
  ::close(input_);
  input_ = -1;
  while (read_round(streams_, result_)) {
  }
  reap(pid_, result_);
  // A reaped pid may be given to another process, so the destructor must not use it.
  pid_ = -1;
  return result_;
}

void QuilletChild::send_keys(const std::string& keys) { write_all(input_, keys); }

// Reads no output while it waits, so the child must be able to reach the call without filling a
// pipe.
bool QuilletChild::wait_blocked_in(long number) {
  return test_support::wait_blocked_in(pid_, number);
}

RunResult QuilletChild::end_with(int signal) {
  ::kill(pid_, signal);
  return finish("");
}

TerminalRun run_quillet_on_terminal(const TempDir& dir, const std::vector<std::string>& args,
                                    const std::string& key_at, const std::string& key,
                                    int signal) {
  RunOptions options;
  // RunOptions asks for a trace by default; clearing the name turns it off.
  options.trace.clear();
  options.board = "sim:clock=virtual,state=chip.bin";
  const test_support::ChildCommand command = quillet_command(dir, args, options);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  // ptsname returns a static buffer, so the name is copied, and before the fork, where allocating
  // is still allowed.
  const std::string slave_name = ::ptsname(master);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    reset_stop_signals(0);
    // The first terminal a session leader opens becomes its controlling terminal.
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(126);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    command.exec();
  }

  TerminalRun result;
  bool signalled = false;
  std::size_t look_from = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the child has closed the terminal
    result.output.append(buffer, static_cast<std::size_t>(n));
    // look_from moves only past a match, so a prompt cut by a read is found later and an answered
    // one is not found again. With "Press any key." (14 characters) found at 100, the next search
    // starts at 114.
    const std::size_t at = result.output.find(key_at, look_from);
    if (at != std::string::npos && !signalled) {
      look_from = at + key_at.size();
      if (signal != 0) {
        // The prompt comes just before the key wait takes the terminal raw: look until
        // it has, so the signal finds the terminal in the state it must undo.
        termios now{};
        // The master side shows the settings the child made on its side. The count bounds the
        // wait: if raw mode is never seen, the signal is sent all the same.
        for (long look = 0; look < 10'000'000; ++look)
          if (::tcgetattr(master, &now) == 0 && (now.c_lflag & ICANON) == 0) break;
        ::kill(pid, signal);
        signalled = true;
      } else {
        write_all(master, key);
      }
    }
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  termios after{};
  // Read while the master is still open, and after the child is reaped, so these are the settings
  // it left behind.
  if (::tcgetattr(master, &after) == 0) result.local_flags_after = after.c_lflag;
  ::close(master);
  return result;
}

// 20 bytes at address 0 give a record of 16 at 0000 and one of 4 at 0010. Record addresses wrap at
// 16 bits: from FFF8, the second record is at 0008. No bytes give the end record alone.
std::string hex_file(const std::vector<std::uint8_t>& bytes, std::uint16_t address,
                     const std::string& line_end) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::size_t count = std::min<std::size_t>(16, bytes.size() - at);
    text += test_support::hex_record(static_cast<std::uint16_t>(address + at),
                                     std::span(bytes).subspan(at, count));
    text += line_end;
  }
  return text + ":00000001FF" + line_end;
}

// A file that cannot be opened gives no events, just as an empty one does, so has_port_access is
// then false. Lines with fewer than two fields are skipped.
std::vector<TraceEvent> read_trace(const std::filesystem::path& file) {
  std::vector<TraceEvent> events;
  std::ifstream input(file);
  std::string line;
  while (std::getline(input, line)) {
    std::istringstream fields(line);
    std::string time, kind, address, value;
    if (!(fields >> time >> kind)) continue;
    TraceEvent event;
    event.kind = kind;
    if (kind == "outb" || kind == "outw" || kind == "inb") {
      fields >> address >> value;
      // Both numbers are read as hexadecimal: "67a" becomes 0x67A, which is 0x278 + 0x402. A port
      // line without an address makes stoul throw, which fails the test.
      event.address = static_cast<unsigned>(std::stoul(address, nullptr, 16));
      event.value = value.empty() ? 0u : static_cast<unsigned>(std::stoul(value, nullptr, 16));
    }
    events.push_back(event);
  }
  return events;
}

// Delays do not count: a trace of nothing else still means the port was left alone.
bool has_port_access(const std::vector<TraceEvent>& events) {
  for (const TraceEvent& event : events)
    if (event.kind == "outb" || event.kind == "outw" || event.kind == "inb") return true;
  return false;
}

}  // namespace velnor::quillet::testing
