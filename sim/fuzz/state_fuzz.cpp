// Any bytes as the simulator's state file, asked for as any chip: either the chip the
// file holds, exactly as written, or a refusal that says what to do; the file is never
// changed and nothing is left beside it. The first byte picks the chip asked for; alone
// and 3 or more, it stands for no file (an erased chip, and no file made).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sim/chip.h"
#include "sim/state_file.h"
#include "tests/support/temp_dir.h"

namespace {

using velnor::sim::ChipType;

constexpr ChipType asked_types[] = {ChipType::at89c1051, ChipType::at89c2051,
                                    ChipType::at89c4051};

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "state_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

// This process's folder; the file of every run is written in it.
const velnor::test_support::TempDir& scratch() {
  static const velnor::test_support::TempDir folder;
  return folder;
}

void write_file(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create", path.string());
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) fail("cannot write", path.string());
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("the file is gone:", path.string());
  std::uint8_t block[8192];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) fail("cannot read back", path.string());
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  ::close(fd);
  return bytes;
}

// Whether `file` is a state file of `type`, worked out from the layout alone: the code of
// exactly the chip's size, the tag, the chip's four digits, lock bits 0 to 3, three zeros.
bool holds(const std::vector<std::uint8_t>& file, ChipType type) {
  const std::size_t code = velnor::sim::chip_size(type);
  if (file.size() != code + velnor::sim::state_trailer_size) return false;
  const std::uint8_t* trailer = file.data() + code;
  const auto digits = velnor::sim::chip_digits(type);
  return std::memcmp(trailer, "VLNRSIM1", 8) == 0 &&
         std::memcmp(trailer + 8, digits.data(), 4) == 0 && trailer[12] <= 3 &&
         trailer[13] == 0 && trailer[14] == 0 && trailer[15] == 0;
}

// No file at all: an erased chip, and no file made by the reading.
void check_missing(const std::filesystem::path& path, ChipType asked) {
  std::filesystem::remove(path);
  const velnor::sim::ChipContents contents = velnor::sim::load_state(path, asked);
  const velnor::sim::ChipContents erased = velnor::sim::erased_contents(asked);
  if (contents.code != erased.code || contents.lock_bit1 || contents.lock_bit2)
    fail("a missing file is no erased chip");
  if (!std::filesystem::is_empty(scratch().path())) fail("reading a missing file made one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const ChipType asked = asked_types[bytes[0] % 3];
  const auto path = scratch() / "chip.state";
  // A lone first byte of 3 or more stands for no file.
  if (size == 1 && bytes[0] >= 3) {
    check_missing(path, asked);
    return 0;
  }
  const std::vector<std::uint8_t> file(bytes + 1, bytes + size);
  write_file(path, file.data(), file.size());

  const bool loads = holds(file, asked);
  try {
    const velnor::sim::ChipContents contents = velnor::sim::load_state(path, asked);
    if (!loads) fail("loaded a file that holds no", std::string(velnor::sim::chip_name(asked)));
    const auto code_end = file.end() - static_cast<std::ptrdiff_t>(velnor::sim::state_trailer_size);
    if (contents.code != std::vector<std::uint8_t>(file.begin(), code_end))
      fail("the code differs from the file's");
    if (contents.lock_bit1 != ((code_end[12] & 1) != 0) ||
        contents.lock_bit2 != ((code_end[12] & 2) != 0))
      fail("the lock bits differ from the file's");
  } catch (const velnor::BoardError& refusal) {
    const std::string message = refusal.what();
    if (loads) fail("refused a good file:", message);
    if (message.find(path.string()) == std::string::npos ||
        message.find("delete it") == std::string::npos)
      fail("the refusal names no file or no way out:", message);
    for (ChipType other : asked_types)
      if (other != asked && holds(file, other) &&
          message.find("chip=" + std::string(velnor::sim::chip_digits(other))) ==
              std::string::npos)
        fail("the refusal does not name the chip the file holds:", message);
  }
  if (read_file(path) != file) fail("the state file was changed");
  for (const auto& entry : std::filesystem::directory_iterator(scratch().path()))
    if (entry.path() != path) fail("left beside the state file:", entry.path().string());
  return 0;
}
