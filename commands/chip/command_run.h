#pragma once
// One command on one chip, from its checks before the board to its result: the file read
// or the output opened, the question asked, the board opened, the command's steps on the
// chip, the chip released, then what comes after (the hex view, the file written).
#include <optional>
#include <vector>

#include "commands/chip/chip_run.h"
#include "commands/chip/command_io.h"
#include "commands/chip/environment.h"
#include "commands/chip/files.h"
#include "commands/chip/preparation.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "commands/cli/command_line.h"
#include "driver/timing.h"
#include "image/file_image.h"
#include "programmer/programmer.h"

namespace velnor::commands {

class CommandRun {
 public:
  CommandRun(const Request& request, CommandIo& console, const Environment& env);
  ~CommandRun();

  int main();

  // dump's, once the chip is released: the hex view on standard output, and beside a
  // file, a chip that differs fails as its verify would.
  void show_dump();

 private:
  template <typename Body>
  void attempt(Body&& body);
  void prepare();
  void ask_lock();
  void work_on_chip();
  void say_result();
  void write_json();

  const Request& request_;
  CommandIo& console_;
  const Environment& env_;
  Reporter report_;
  EventSink events_;  // the board's, once it is open
  Result result_;
  const driver::Timing* timing_ = &driver::standard_timing;
  Preparation prepared_;
  std::optional<OutputFile> output_;
  std::optional<programmer::Programmer> board_;
  std::optional<ChipRun> chip_;
  std::vector<std::uint8_t> serial_bytes_;  // program --serial without --repeat
};

// A command that works on the board, to its exit status.
int run_chip_command(const Request& request, CommandIo& console, const Environment& env);

}  // namespace velnor::commands
