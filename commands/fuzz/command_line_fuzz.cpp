// velnor's command line from arbitrary words (the input split at NUL bytes): it is taken
// or refused with a UsageError, never with another exception (CLI11's own included) or a
// crash; what is taken keeps the rules every command relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/chip/commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += static_cast<char>(data[i]);
  }
  try {
    const velnor::commands::Request request = velnor::commands::parse_command_line(words);
    const bool needs_file = request.command != nullptr &&
                            request.command->operand == velnor::commands::Operand::file &&
                            request.command->name != "checksum";
    // A job names its own image, read once the job is.
    if (!request.help && needs_file && request.file.empty() && request.job.empty()) std::abort();
    if (!request.help && request.command != nullptr && request.command->name == "lock" && !request.lock.any()) std::abort();
    if (request.lock.any() && !request.verify) std::abort();
    // A production run's options come with --repeat alone, and its numbers all fit; one
    // chip may take one serial number, with no step.
    const bool run_options = request.count || !request.log.empty() || request.stop_on_fail;
    if (!request.help && !request.repeat && run_options) std::abort();
    if (!request.help && !request.repeat && request.serial && request.serial->step != 1)
      std::abort();
    if (!request.help && request.repeat && request.yes && !request.count) std::abort();
    if (request.serial && !request.serial->encode(request.serial->start)) std::abort();
  } catch (const velnor::commands::UsageError&) {
  }
  return 0;
}
