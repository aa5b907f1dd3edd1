#include "quillet/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace velnor::quillet {

namespace {

// The handler can do nothing but note the signal: POSIX leaves no other safe way.
volatile std::sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int signal) { caught_signal = signal; }

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : stop_signals) sigaddset(&set, signal);
  return set;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that went away: the run goes on to its end regardless
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The terminal's settings for one key wait, put back on every way out of it.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    // Keys arrive one by one without echo; ISIG stays, so Ctrl-C still stops the run.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

SignalWatch::SignalWatch() : previous_{} {
  caught_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait must come back and look
  for (std::size_t i = 0; i < 3; ++i) {
    ::sigaction(stop_signals[i], nullptr, &previous_[i]);
    // A signal the caller chose to ignore (nohup, a script's background job) stays
    // ignored: catching it would stop a run the user meant to survive a hang-up.
    const bool ignored =
        (previous_[i].sa_flags & SA_SIGINFO) == 0 && previous_[i].sa_handler == SIG_IGN;
    if (!ignored) ::sigaction(stop_signals[i], &action, nullptr);
  }
}

SignalWatch::~SignalWatch() {
  for (std::size_t i = 0; i < 3; ++i)
    ::sigaction(stop_signals[i], &previous_[i], nullptr);
}

int SignalWatch::pending() const { return caught_signal; }

TerminalConsole::TerminalConsole(const SignalWatch& signals) : signals_(signals) {
  tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ >= 0 && ::isatty(tty_) == 0) {
    ::close(tty_);
    tty_ = -1;
  }
  console_fd_ = tty_ >= 0 ? tty_ : STDERR_FILENO;
  console_is_terminal_ = ::isatty(console_fd_) != 0;
}

TerminalConsole::~TerminalConsole() {
  if (tty_ >= 0) ::close(tty_);
}

void TerminalConsole::print(std::string_view text) { write_all(console_fd_, text); }

void TerminalConsole::out(std::string_view text) { write_all(STDOUT_FILENO, text); }

void TerminalConsole::clear() {
  // Only a terminal is cleared, so the log of a scripted run holds no escape codes.
  if (console_is_terminal_) write_all(console_fd_, "\x1b[H\x1b[2J");
}

void TerminalConsole::wait_key() {
  if (tty_ >= 0) {
    read_terminal_key();
  } else {
    read_input_key();
  }
}

void TerminalConsole::wait_readable(int fd) {
  const sigset_t stops = stop_set();
  for (;;) {
    // The signals stay blocked between the look at the flag and the wait, so one that
    // arrives in between interrupts the wait instead of being missed.
    sigset_t open_mask;
    ::sigprocmask(SIG_BLOCK, &stops, &open_mask);
    if (const int signal = signals_.pending(); signal != 0) {
      ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
      throw Stop(signal);
    }
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::ppoll(&watch, 1, nullptr, &open_mask);
    ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;  // let the read report what is wrong
  }
}

void TerminalConsole::read_terminal_key() {
  const RawMode raw(tty_);
  wait_readable(tty_);
  // A key that sends a sequence (arrows, function keys) arrives as one burst: it is
  // taken whole, so its tail does not answer the next prompt.
  char burst[32];
  while (::read(tty_, burst, sizeof burst) < 0 && errno == EINTR) {
    if (const int signal = signals_.pending(); signal != 0) throw Stop(signal);
  }
}

void TerminalConsole::read_input_key() {
  wait_readable(STDIN_FILENO);
  // One byte of a script; end of input (or a closed input) counts as a key, so a
  // script that runs short still finishes the run.
  char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    if (const int signal = signals_.pending(); signal != 0) throw Stop(signal);
  }
}

}  // namespace velnor::quillet
