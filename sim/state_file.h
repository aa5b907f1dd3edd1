#pragma once
// The chip's contents between runs: the raw code memory first, exactly the chip's size in
// address order (so cmp and xxd read it as an image), then a 16-byte trailer: the tag
// "VLNRSIM1", the chip as four digits ("2051"), the lock bits (bit 0 lock bit 1, bit 1
// lock bit 2) and three zero bytes.
#include <filesystem>
#include <optional>

#include "sim/chip.h"

namespace velnor::sim {

inline constexpr std::size_t state_trailer_size = 16;

// A missing file is a new, erased chip. A file of another chip type, or one that is not
// a state file, is refused with BoardError saying what to do; it is never overwritten.
ChipContents load_state(const std::filesystem::path& path, ChipType type);
// The same, with nothing for a missing file, for a caller that needs to know.
std::optional<ChipContents> read_state(const std::filesystem::path& path, ChipType type);

// Atomic: a temporary file beside it, fsync, rename. A file that is replaced keeps its
// mode; a symbolic link stays a link, and the file it points to is the one replaced.
// Throws BoardError on failure, leaving the old file as it was.
void save_state(const std::filesystem::path& path, ChipType type,
                const ChipContents& contents);

// One run's claim on a state file, held until destroyed: a second board on the same file
// is refused at once with BoardError, as a second claim of a real port is. The claim is
// an exclusive lock on a file beside the state ("NAME.lock", removed at the end), since
// the state file itself is replaced at every save. Where no file can be made beside it,
// the state file itself is locked when it exists: nothing can be saved there then.
class StateLock {
 public:
  explicit StateLock(const std::filesystem::path& state);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  void lock_existing(const std::filesystem::path& target, const std::filesystem::path& state);

  int fd_ = -1;
  std::filesystem::path lock_file_;  // empty when it is not ours to remove
};

}  // namespace velnor::sim
