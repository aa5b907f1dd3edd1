#pragma once
// quillet's console on Linux: the controlling terminal, or standard error and standard
// input when the run has no terminal (a script, a log, a test).
#include <signal.h>

#include <string_view>

#include "quillet/quillet.h"

namespace velnor::quillet {

// Catches SIGINT, SIGTERM and SIGHUP for the life of the object, so a stopped run can
// still release the chip and put the terminal back; the previous handlers return after.
// One that was ignored at start is left ignored.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The last stop signal caught, 0 while none.
  int pending() const;

 private:
  struct sigaction previous_[3];
};

class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(const SignalWatch& signals);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void print(std::string_view text) override;
  void out(std::string_view text) override;
  void clear() override;
  void wait_key() override;

 private:
  // Blocks until `fd` can be read or a stop signal arrives (then throws Stop).
  void wait_readable(int fd);
  void read_terminal_key();
  void read_input_key();

  const SignalWatch& signals_;
  int tty_ = -1;         // the controlling terminal, -1 when there is none
  int console_fd_ = 2;   // the terminal, or standard error
  bool console_is_terminal_ = false;
};

}  // namespace velnor::quillet
