#pragma once
// A console of a test for velnor COMMAND run in the test's own process: no terminal, so
// every run takes --yes; what a run says is kept.
#include <cerrno>
#include <string>
#include <string_view>

#include "commands/chip/command_io.h"
#include "platform/error.h"

namespace velnor::commands::testing {

class KeptIo final : public CommandIo {
 public:
  void err(std::string_view text) override { err_ += text; }
  void out(std::string_view bytes) override { out_ += bytes; }
  bool err_is_terminal() const override { return false; }
  bool input_is_terminal() const override { return false; }
  int read_key() override { throw FileError(EIO); }
  std::string read_input(std::size_t) override { throw FileError(EIO); }
  int pending_signal() const override { return 0; }
  const std::string& said() const { return err_; }

 private:
  std::string err_;
  std::string out_;
};

}  // namespace velnor::commands::testing
