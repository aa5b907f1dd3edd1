#pragma once
// quillet's console on Linux: the controlling terminal, or standard error and standard
// input when the run has no terminal (a script, a log, a test).
#include <string_view>

#include "platform/signals.h"
#include "quillet/quillet.h"

namespace velnor::quillet {

class TerminalIo final : public QuilletIo {
 public:
  explicit TerminalIo(const platform::StopSignals& signals);
  ~TerminalIo() override;
  TerminalIo(const TerminalIo&) = delete;
  TerminalIo& operator=(const TerminalIo&) = delete;

  void print(std::string_view text) override;
  void out(std::string_view text) override;
  void clear() override;
  void wait_key() override;

 private:
  void read_terminal_key();
  void read_input_key();

  const platform::StopSignals& signals_;
  int tty_ = -1;         // the controlling terminal, -1 when there is none
  int console_fd_ = 2;   // the terminal, or standard error
  bool console_is_terminal_ = false;
};

}  // namespace velnor::quillet
