#pragma once
// The commands' console on Linux: file descriptors 0, 1 and 2, and the stop signals
// caught for the life of the object.
#include <signal.h>

#include "commands/console.h"

namespace velnor::commands {

class LinuxConsole final : public Console {
 public:
  // Catches SIGINT, SIGTERM, SIGHUP and SIGQUIT (each one the caller left ignored stays
  // ignored), so that a stopped command still releases the chip; ignores SIGXFSZ and
  // SIGPIPE, so that a file too large or a reader gone is a failed write like any other.
  // The previous handlers come back with the destructor.
  LinuxConsole();
  ~LinuxConsole() override;
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;

  void err(std::string_view text) override;
  void out(std::string_view bytes) override;
  bool err_is_terminal() const override { return err_terminal_; }
  bool input_is_terminal() const override { return input_terminal_; }
  int read_key() override;
  std::string read_input(std::size_t limit) override;
  int pending_signal() const override;

 private:
  // Blocks until standard input can be read or a stop signal arrives (then throws Stop).
  // `resumed` is called after the program was stopped and continued (Ctrl-Z, fg).
  template <typename Resumed>
  void wait_readable(Resumed&& resumed);

  static constexpr int watched_count = 7;
  struct sigaction previous_[watched_count];
  bool err_terminal_ = false;
  bool input_terminal_ = false;
};

}  // namespace velnor::commands
