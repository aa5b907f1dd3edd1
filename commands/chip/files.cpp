#include "commands/chip/files.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <span>

#include "image/hex_file.h"
#include "platform/error.h"
#include "platform/file_kind.h"

namespace velnor::commands {

std::string read_input_file(const std::string& name, CommandIo& console, const InputJudge& judge) {
  if (name == "-") return console.read_input(input_limit);
  std::unique_ptr<std::istream> file;
  try {
    // The suite's one opener: only a regular file, and a FIFO refused rather than waited on.
    file = image::open_for_reading(
        name, {.regular_only = true, .pending_stop = [&] { return console.pending_signal(); }});
  } catch (const NotRegularFile& refused) {
    throw FileError(std::string(refused.what()) +
                    "; to read a stream, give - and send it to standard input");
  }
  // A file larger than any input is refused from its size, before it is read.
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(name, unknown);
  if (!unknown && size > input_limit) throw FileError(EFBIG);
  std::string bytes;
  if (!unknown) bytes.reserve(static_cast<std::size_t>(size));
  char chunk[16384];
  for (;;) {
    // A read error comes through as FileError, a stop while waiting as Stop.
    file->read(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(file->gcount());
    if (got == 0) return bytes;
    const bool first = bytes.empty();
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (first && judge && !unknown) judge(bytes, size);
    if (bytes.size() > input_limit) throw FileError(EFBIG);
  }
}

OutputFile::OutputFile(std::string name, CommandIo& console)
    : name_(std::move(name)), console_(console) {
  if (name_ == "-") return;
  // A folder, a FIFO or a device of that name is refused here, before the board is
  // touched; a link is replaced, whatever it points to.
  replacement_.emplace(name_);
}
void OutputFile::commit(std::string_view bytes) {
  if (!replacement_) {
    console_.out(bytes);
    return;
  }
  replacement_->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  replacement_->commit();
}

}  // namespace velnor::commands
