#pragma once
// The image files of the commands: the input read whole before the board is touched, the
// output made ready before it and written only once the chip is released.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/chip/command_io.h"
#include "platform/replace_file.h"

namespace velnor::commands {

// More than any image file of 64 KB takes in any of the formats, blank lines and all.
inline constexpr std::size_t input_limit = std::size_t{16} << 20;

// Judges a file from its first bytes and its size, before the rest is read; throws to
// refuse it.
using InputJudge = std::function<void(std::string_view start, std::uintmax_t size)>;

// The bytes of the file `name`, or of standard input for "-". A folder, a FIFO or any
// other file that is not a regular one is refused, as is one beyond input_limit: FileError
// with the reason. A regular file is shown to `judge` after its first read. Throws Stop
// when a stop signal arrives while it reads.
std::string read_input_file(const std::string& name, CommandIo& console,
                            const InputJudge& judge = {});

class OutputFile {
 public:
  // "-" is standard output. Any other name gets its temporary beside it at once, so that
  // a folder that cannot take the file is known before the board is touched; a folder, a
  // FIFO, a device or a socket of that name is refused; a link of that name is replaced,
  // not followed. Throws FileError.
  OutputFile(std::string name, CommandIo& console);

  // The whole file, synced and renamed into place (or written to standard output).
  void commit(std::string_view bytes);

 private:
  std::string name_;
  CommandIo& console_;
  std::optional<platform::Replacement> replacement_;
};

}  // namespace velnor::commands
