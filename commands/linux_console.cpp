#include "commands/linux_console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/error.h"

namespace velnor::commands {

namespace {

// The handlers can do nothing but note the signal: POSIX leaves no other safe way.
volatile std::sig_atomic_t caught_signal = 0;
volatile std::sig_atomic_t continued = 0;

extern "C" void note_stop(int signal) { caught_signal = signal; }
extern "C" void note_continued(int) { continued = 1; }

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// In the order of previous_: the stop signals, SIGCONT, then the two ignored.
constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCONT, SIGXFSZ, SIGPIPE};

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : stop_signals) sigaddset(&set, signal);
  sigaddset(&set, SIGCONT);
  return set;
}

void write_all(int fd, std::string_view text, bool report) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (report) throw FileError(written == 0 ? ENOSPC : errno);
      return;  // standard error gone: the command goes on to its end regardless
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The terminal's settings for one key wait, put back on every way out of it.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    active_ = true;
    apply();
  }
  ~RawMode() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Again after a stop and a continue, since the shell put its own settings back.
  void apply() {
    if (!active_) return;
    termios raw = saved_;
    // Keys arrive one by one without echo; ISIG stays, so Ctrl-C still stops the run.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, TCSANOW, &raw);
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

LinuxConsole::LinuxConsole() : previous_{} {
  caught_signal = 0;
  continued = 0;
  for (int i = 0; i < watched_count; ++i) {
    const int signal = watched[i];
    ::sigaction(signal, nullptr, &previous_[i]);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait must come back and look
    if (signal == SIGXFSZ || signal == SIGPIPE) {
      action.sa_handler = SIG_IGN;
    } else {
      // A stop signal the caller chose to ignore (nohup, a script's background job)
      // stays ignored.
      const bool ignored =
          (previous_[i].sa_flags & SA_SIGINFO) == 0 && previous_[i].sa_handler == SIG_IGN;
      if (ignored) continue;
      action.sa_handler = signal == SIGCONT ? note_continued : note_stop;
    }
    ::sigaction(signal, &action, nullptr);
  }
  err_terminal_ = ::isatty(STDERR_FILENO) != 0;
  input_terminal_ = ::isatty(STDIN_FILENO) != 0;
}

LinuxConsole::~LinuxConsole() {
  for (int i = 0; i < watched_count; ++i) ::sigaction(watched[i], &previous_[i], nullptr);
}

void LinuxConsole::err(std::string_view text) { write_all(STDERR_FILENO, text, false); }

void LinuxConsole::out(std::string_view bytes) { write_all(STDOUT_FILENO, bytes, true); }

int LinuxConsole::pending_signal() const { return caught_signal; }

template <typename Resumed>
void LinuxConsole::wait_readable(Resumed&& resumed) {
  const sigset_t stops = stop_set();
  for (;;) {
    // The signals stay blocked between the look at the flags and the wait, so one that
    // arrives in between interrupts the wait instead of being missed.
    sigset_t open_mask;
    ::sigprocmask(SIG_BLOCK, &stops, &open_mask);
    if (const int signal = caught_signal; signal != 0) {
      ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
      throw Stop(signal);
    }
    if (continued != 0) {
      continued = 0;
      resumed();
    }
    pollfd watch{STDIN_FILENO, POLLIN, 0};
    const int ready = ::ppoll(&watch, 1, nullptr, &open_mask);
    ::sigprocmask(SIG_SETMASK, &open_mask, nullptr);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;  // let the read report what is wrong
  }
}

int LinuxConsole::read_key() {
  RawMode raw(STDIN_FILENO);
  for (;;) {
    wait_readable([&] { raw.apply(); });
    // A key that sends a sequence (arrows, function keys) arrives as one burst: it is
    // taken whole, so its tail does not answer the next prompt.
    unsigned char burst[32];
    const ssize_t got = ::read(STDIN_FILENO, burst, sizeof burst);
    if (got > 0) return burst[0];
    if (got < 0 && errno == EINTR) continue;
    // The terminal went away: nobody is left to answer, as after a hang-up.
    throw Stop(SIGHUP);
  }
}

std::string LinuxConsole::read_input(std::size_t limit) {
  std::string bytes;
  char chunk[16384];
  for (;;) {
    wait_readable([] {});
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) throw FileError(errno);
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > limit) throw FileError(EFBIG);
  }
}

}  // namespace velnor::commands
