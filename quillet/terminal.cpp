#include "quillet/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tty_modes.h"

namespace velnor::quillet {

namespace {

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
}  // namespace

TerminalIo::TerminalIo(const platform::StopSignals& signals) : signals_(signals) {
  tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ >= 0 && ::isatty(tty_) == 0) {
    ::close(tty_);
    tty_ = -1;
  }
  console_fd_ = tty_ >= 0 ? tty_ : STDERR_FILENO;
  console_is_terminal_ = ::isatty(console_fd_) != 0;
}

TerminalIo::~TerminalIo() {
  if (tty_ >= 0) ::close(tty_);
}

void TerminalIo::print(std::string_view text) { write_all(console_fd_, text); }

void TerminalIo::out(std::string_view text) { write_all(STDOUT_FILENO, text); }

void TerminalIo::clear() {
  // Only a terminal is cleared, so the log of a scripted run holds no escape codes.
  if (console_is_terminal_) write_all(console_fd_, "\x1b[H\x1b[2J");
}

void TerminalIo::wait_key() {
  if (tty_ >= 0) {
    read_terminal_key();
  } else {
    read_input_key();
  }
}

void TerminalIo::read_terminal_key() {
  const platform::KeyWaitMode raw(tty_);
  signals_.wait_readable(tty_);
  // A key that sends a sequence (arrows, function keys) arrives as one burst: it is
  // taken whole, so its tail does not answer the next prompt.
  char burst[32];
  while (::read(tty_, burst, sizeof burst) < 0 && errno == EINTR) {
    if (const int signal = signals_.pending(); signal != 0) throw Stop(signal);
  }
}

void TerminalIo::read_input_key() {
  signals_.wait_readable(STDIN_FILENO);
  // One byte of a script; end of input (or a closed input) counts as a key, so a
  // script that runs short still finishes the run.
  char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    if (const int signal = signals_.pending(); signal != 0) throw Stop(signal);
  }
}

}  // namespace velnor::quillet
