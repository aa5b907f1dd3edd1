#include "platform/tty_modes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.h"

namespace velnor::platform {

namespace {

struct Tty {
  int fd = -1;
  termios shell{};
  termios program{};
  char leave[256] = {};
  std::size_t leave_length = 0;
  char enter[256] = {};
  std::size_t enter_length = 0;
  volatile sig_atomic_t retaken = 0;
  bool active = false;
  struct sigaction previous[2] = {};
};
Tty tty;

// Async-signal-safe from here to the handlers' end.
void write_all(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(tty.fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that went away
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

// A stop signal's handler does not restart the call, and a terminal left in the wrong
// mode is what this is here to prevent.
void set_mode(const termios& mode) {
  while (::tcsetattr(tty.fd, TCSADRAIN, &mode) != 0 && errno == EINTR) {
  }
}

void leave_tty() {
  write_all(tty.leave, tty.leave_length);
  set_mode(tty.shell);
}

void take_tty() {
  set_mode(tty.program);
  write_all(tty.enter, tty.enter_length);
}

void on_suspend(int) {
  const int saved = errno;
  leave_tty();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &standard, &ours);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  // Continued, or never stopped: the kernel drops the stop of an orphaned process group,
  // as when the program is a terminal's only command. Either way the program has the tty
  // again; taking it twice after SIGCONT's handler costs nothing.
  ::sigaction(SIGTSTP, &ours, nullptr);
  take_tty();
  tty.retaken = 1;
  errno = saved;
}

void on_continue(int) {
  const int saved = errno;
  take_tty();
  tty.retaken = 1;
  errno = saved;
}

void install(int index, int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, nullptr, &tty.previous[index]);
  // A signal ignored at start (a shell without job control) stays ignored.
  const struct sigaction& before = tty.previous[index];
  if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) return;
  ::sigaction(signal_number, &action, nullptr);
}

std::size_t copy_bytes(std::string_view from, char (&to)[256]) {
  const std::size_t length = std::min(from.size(), sizeof to);
  std::copy_n(from.data(), length, to);
  return length;
}

}  // namespace

TtyModes::TtyModes(int fd, const termios& shell) {
  if (tty.active) throw Error("the terminal is already in use");
  tty.fd = fd;
  tty.shell = shell;
  tty.program = shell;
  tty.leave_length = 0;
  tty.enter_length = 0;
  tty.retaken = 0;
  tty.active = true;
  install(0, SIGTSTP, on_suspend);
  install(1, SIGCONT, on_continue);
}

void TtyModes::take(const termios& program, std::string_view leave, std::string_view enter) {
  // The handlers may run at any point of this: they find the old state or the new.
  sigset_t held, before;
  ::sigemptyset(&held);
  ::sigaddset(&held, SIGTSTP);
  ::sigaddset(&held, SIGCONT);
  ::pthread_sigmask(SIG_BLOCK, &held, &before);
  tty.program = program;
  tty.leave_length = copy_bytes(leave, tty.leave);
  tty.enter_length = copy_bytes(enter, tty.enter);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  set_mode(program);
}

TtyModes::~TtyModes() {
  ::sigaction(SIGTSTP, &tty.previous[0], nullptr);
  ::sigaction(SIGCONT, &tty.previous[1], nullptr);
  set_mode(tty.shell);
  tty.active = false;
}

bool TtyModes::in_use() { return tty.active; }

void TtyModes::give_back() {
  if (tty.active) leave_tty();
}

bool TtyModes::retaken() {
  if (tty.retaken == 0) return false;
  tty.retaken = 0;
  return true;
}

KeyWaitMode::KeyWaitMode(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  modes_.emplace(fd, saved);
  modes_->take(raw);
}

}  // namespace velnor::platform
