#pragma once
// The commands' console on Linux: file descriptors 0, 1 and 2, and the stop signals
// caught for the life of the object.
#include "commands/chip/command_io.h"
#include "platform/signals.h"

namespace velnor::commands {

class LinuxCommandIo final : public CommandIo {
 public:
  // Catches the stop signals (platform::StopSignals), so that a stopped command still
  // releases the chip. The program ignores SIGXFSZ and SIGPIPE from its start
  // (platform::ignore_write_signals), so that a file too large or a reader gone is a
  // failed write like any other.
  LinuxCommandIo();
  LinuxCommandIo(const LinuxCommandIo&) = delete;
  LinuxCommandIo& operator=(const LinuxCommandIo&) = delete;

  void err(std::string_view text) override;
  void out(std::string_view bytes) override;
  bool err_is_terminal() const override { return err_terminal_; }
  int err_columns() override;
  bool input_is_terminal() const override { return input_terminal_; }
  bool out_is_terminal() const override { return out_terminal_; }
  int read_key() override;
  std::optional<int> read_key_or_wake(int wake, bool keyboard) override;
  std::string read_input(std::size_t limit) override;
  int pending_signal() const override;
  std::unique_ptr<platform::StopSignalThread> stops_on_a_thread() override {
    return std::make_unique<platform::StopSignalThread>();
  }

 private:
  platform::StopSignals stops_;
  platform::WindowChanges resizes_;
  bool err_terminal_ = false;
  int columns_ = 0;
  bool input_terminal_ = false;
  bool out_terminal_ = false;
};

}  // namespace velnor::commands
