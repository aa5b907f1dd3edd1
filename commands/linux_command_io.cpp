#include "commands/linux_command_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/error.h"
#include "platform/tty_modes.h"

namespace velnor::commands {

namespace {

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


int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

LinuxCommandIo::LinuxCommandIo() {
  err_terminal_ = ::isatty(STDERR_FILENO) != 0;
  input_terminal_ = ::isatty(STDIN_FILENO) != 0;
  out_terminal_ = ::isatty(STDOUT_FILENO) != 0;
  if (err_terminal_) columns_ = terminal_columns(STDERR_FILENO);
}

// Asked again only after a SIGWINCH, since the bar asks at every draw.
int LinuxCommandIo::err_columns() {
  if (err_terminal_ && resizes_.take()) columns_ = terminal_columns(STDERR_FILENO);
  return columns_;
}

void LinuxCommandIo::err(std::string_view text) { write_all(STDERR_FILENO, text, false); }

void LinuxCommandIo::out(std::string_view bytes) { write_all(STDOUT_FILENO, bytes, true); }

int LinuxCommandIo::pending_signal() const { return stops_.pending(); }

int LinuxCommandIo::read_key() { return *read_key_or_wake(-1, true); }

std::optional<int> LinuxCommandIo::read_key_or_wake(int wake, bool keyboard) {
  std::optional<platform::KeyWaitMode> raw;
  if (keyboard) raw.emplace(STDIN_FILENO);
  for (;;) {
    if (!stops_.wait_readable(keyboard ? STDIN_FILENO : -1, wake)) return std::nullopt;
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

std::string LinuxCommandIo::read_input(std::size_t limit) {
  std::string bytes;
  char chunk[16384];
  for (;;) {
    stops_.wait_readable(STDIN_FILENO);
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) throw FileError(errno);
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > limit) throw FileError(EFBIG);
  }
}

}  // namespace velnor::commands
