#pragma once
// The chip's contents between runs: the raw code memory first, exactly the chip's size in
// address order (so cmp and xxd read it as an image), then a 16-byte trailer: the tag
// "VLNRSIM1", the chip as four digits ("2051"), the lock bits (bit 0 lock bit 1, bit 1
// lock bit 2) and three zero bytes.
#include <filesystem>
#include <optional>
#include <string>

#include "sim/chip.h"

namespace velnor::sim {

inline constexpr std::size_t state_trailer_size = 16;

// What a state file holds, whichever chip it is: `missing` when there is no file, else
// `fault` says what makes it no state file ("is truncated or is not a chip state file",
// "has a damaged trailer", ...), else the chip's type and contents. Judged as below.
struct StateRead {
  bool missing = false;
  std::string fault;
  ChipType type = ChipType::none;
  ChipContents contents;
};
StateRead read_held_state(const std::filesystem::path& path);

// A missing file is a new, erased chip. A file of another chip type, or one that is not
// a state file, is refused with BoardError saying what to do; it is never overwritten.
// The size is judged before anything is read, so a huge file costs no more than a small
// one; a pipe or a device in the file's place is refused without waiting on it.
ChipContents load_state(const std::filesystem::path& path, ChipType type);
// The same, with nothing for a missing file, for a caller that needs to know.
std::optional<ChipContents> read_state(const std::filesystem::path& path, ChipType type);

// Atomic: a temporary file beside it, fsync, rename. A file that is replaced keeps its
// mode; a symbolic link stays a link, and the file it points to is the one replaced.
// Throws BoardError on failure, leaving the old file as it was.
void save_state(const std::filesystem::path& path, ChipType type,
                const ChipContents& contents);

// One run's state file, written as the chip changes: the bytes a change touched go into
// the file in place at once, so that a run that is killed (or crashes) leaves the file
// as the chip then was, as a real chip keeps what it was given up to the moment its
// programmer died. The file is opened for writing only at the first change, so a chip
// that is only read needs no file it may write. A file the user may not write (by its
// mode, root included) is refused; a missing file is made whole, atomically, by
// save_state. A link is followed: the file it points to is the one written. The file is
// mapped into memory while the run writes it (a write per change where it cannot be),
// so another program must not shorten it meanwhile; the board's claim (StateLock) keeps
// other runs away from it.
class StateWriter {
 public:
  // `on_disk` is what the file holds, none when there is no file.
  StateWriter(const std::filesystem::path& path, ChipType type,
              std::optional<ChipContents> on_disk);
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  // What the file held at the start, or an erased chip when there was none.
  ChipContents initial_contents() const;
  bool exists() const { return on_disk_.has_value(); }
  // Brings the file to `contents`, which differ from what it holds at most where
  // `changes` say: those bytes alone are written, so a byte programmed costs one byte
  // of the file. Throws BoardError saying what to do.
  void write(const ChipContents& contents, const ContentChanges& changes);
  // The same for contents that may differ anywhere.
  void write(const ChipContents& contents) {
    write(contents, {.from = 0, .to = contents.code.size(), .lock_bits = true});
  }
  // What write() put in the file since the last sync, onto the disk itself.
  void sync();

 private:
  void open_for_writing();
  void write_at(const std::uint8_t* bytes, std::size_t size, std::size_t offset);

  std::filesystem::path path_;    // as the user named it, for messages
  std::filesystem::path target_;  // the file written
  ChipType type_;
  std::optional<ChipContents> on_disk_;
  int fd_ = -1;
  std::uint8_t* map_ = nullptr;  // the file mapped, when it could be
  std::size_t map_size_ = 0;
  bool unsynced_ = false;
};

// One run's claim on a state file, held until destroyed: a second board on the same file
// is refused at once with BoardError, as a second claim of a real port is. The claim is
// an exclusive lock on a file beside the state ("NAME.lock", removed at the end), since
// the state file may not be there yet. A lock file that is there but cannot be opened
// (another user's) refuses the run too, with the reason: another run may hold it. Where
// no file can be made beside the state, the state file itself is locked when it exists.
//
// A lock file goes by name, and a hard link gives the same file another: so the state
// file itself, when it exists, is locked too (its device and inode, whatever its name),
// and a run that made it takes that lock once it is there (hold_file).
class StateLock {
 public:
  explicit StateLock(const std::filesystem::path& state);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  // Locks the state file itself, made since the claim began; does nothing when it is
  // locked already or is not there.
  void hold_file();

 private:
  // `state` as named, for a refusal.
  void lock_existing(const std::filesystem::path& state);
  // Busy is refused naming `refuse_as`; without it, a file held elsewhere is let be.
  void lock_file_itself(const std::filesystem::path* refuse_as);

  int fd_ = -1;
  int file_fd_ = -1;                 // the state file itself, when fd_ is its lock file
  std::filesystem::path target_;     // the state file, links followed
  std::filesystem::path lock_file_;  // empty when it is not ours to remove
};

}  // namespace velnor::sim
