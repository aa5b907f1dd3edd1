#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_kind.h"
#include "platform/error.h"
#include "platform/escaped_name.h"
#include "platform/replace_file.h"

namespace velnor::sim {
namespace {


constexpr char magic[8] = {'V', 'L', 'N', 'R', 'S', 'I', 'M', '1'};
// Where the trailer keeps the lock bits.
constexpr std::size_t lock_byte = 12;

[[noreturn]] void refuse_corrupt(const std::filesystem::path& path, const std::string& why) {
  throw BoardError("the simulator's state file " + platform::escaped_path(path) + " " + why +
                   "; delete it to start with an erased chip, or pass state=PATH to use "
                   "another file");
}

[[noreturn]] void refuse_write(const std::filesystem::path& path, const std::string& why) {
  throw BoardError("cannot write the simulator's state file " + platform::escaped_path(path) + ": " + why +
                   "; check that it and its folder can be written, or pass state=PATH");
}

[[noreturn]] void refuse_busy(const std::filesystem::path& path) {
  throw BoardError("the simulated board is in use by another program (it holds the state "
                   "file " + platform::escaped_path(path) + "); wait for it to end, or pass state=PATH "
                   "to use another board");
}

[[noreturn]] void refuse_unlockable(const std::filesystem::path& state,
                                    const std::filesystem::path& lock_file, int error) {
  throw BoardError("the simulated board may be in use by another program: its lock file " +
                   platform::escaped_path(lock_file) + " cannot be taken (" + std::strerror(error) +
                   "); wait for that run to end, remove the lock file if none holds it, "
                   "or pass state=PATH to use another board than " + platform::escaped_path(state));
}

// An exclusive lock on `fd` without waiting. Another holder refuses the run; where the
// file system takes no locks the run goes on without one. Closes `fd` unless it holds.
bool lock_or_refuse(int fd, const std::filesystem::path& state) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) refuse_busy(state);
  return false;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// All `size` bytes at `offset`; false when the file ends first or a read fails.
bool read_at(int fd, std::uint8_t* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

std::uint8_t lock_bits(const ChipContents& contents) {
  return static_cast<std::uint8_t>((contents.lock_bit1 ? 1 : 0) | (contents.lock_bit2 ? 2 : 0));
}

std::vector<std::uint8_t> file_bytes(ChipType type, const ChipContents& contents) {
  std::vector<std::uint8_t> bytes(contents.code);
  bytes.insert(bytes.end(), std::begin(magic), std::end(magic));
  for (char digit : chip_digits(type)) bytes.push_back(static_cast<std::uint8_t>(digit));
  bytes.push_back(lock_bits(contents));
  bytes.insert(bytes.end(), 3, 0);
  return bytes;
}

}  // namespace

StateRead read_held_state(const std::filesystem::path& path) {
  StateRead read;
  // Without waiting, so that a pipe in the file's place is refused instead of blocking.
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      read.missing = true;
      return read;
    }
    read.fault = std::string("cannot be read (") + std::strerror(errno) + ")";
    return read;
  }
  const Descriptor fd(opened);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    read.fault = std::string("cannot be looked at (") + std::strerror(errno) + ")";
    return read;
  }
  if (!S_ISREG(info.st_mode)) {
    read.fault = "is " + NotRegularFile::what_it_is(info.st_mode);
    return read;
  }
  // Judged by its size before anything is read: only the trailer is read to say what
  // the file is, whatever its length.
  const auto size = static_cast<std::size_t>(info.st_size);
  std::uint8_t trailer[state_trailer_size];
  if (size < state_trailer_size) {
    read.fault = "is truncated or is not a chip state file";
    return read;
  }
  if (!read_at(fd.get(), trailer, sizeof trailer, static_cast<off_t>(size - sizeof trailer))) {
    read.fault = "cannot be read";
    return read;
  }
  if (std::memcmp(trailer, magic, sizeof magic) != 0) {
    read.fault = "is truncated or is not a chip state file";
    return read;
  }
  const std::string digits(reinterpret_cast<const char*>(trailer + 8), 4);
  // An empty socket holds nothing to keep: its digits are no state file's.
  const ChipType held = chip_from_digits(digits).value_or(ChipType::none);
  const std::uint8_t locks = trailer[lock_byte];
  if (held == ChipType::none || locks > 3 || trailer[13] != 0 || trailer[14] != 0 ||
      trailer[15] != 0) {
    read.fault = "has a damaged trailer";
    return read;
  }
  if (size - state_trailer_size != chip_size(held)) {
    read.fault = "is truncated or corrupt (its size does not fit an " +
                 std::string(chip_name(held)) + ")";
    return read;
  }
  ChipContents contents;
  contents.code.resize(chip_size(held));
  if (!read_at(fd.get(), contents.code.data(), contents.code.size(), 0)) {
    read.fault = "cannot be read";
    return read;
  }
  contents.lock_bit1 = (locks & 0x01) != 0;
  contents.lock_bit2 = (locks & 0x02) != 0;
  read.type = held;
  read.contents = std::move(contents);
  return read;
}

std::optional<ChipContents> read_state(const std::filesystem::path& path, ChipType type) {
  StateRead read = read_held_state(path);
  if (read.missing) return std::nullopt;
  if (!read.fault.empty()) refuse_corrupt(path, read.fault);
  if (read.type != type) {
    throw BoardError("the simulator's state file " + platform::escaped_path(path) + " holds an " +
                     std::string(chip_name(read.type)) + ", not the " +
                     std::string(chip_name(type)) + " asked for; pass chip=" +
                     std::string(chip_digits(read.type)) +
                     " to use it, state=PATH for another file, or delete it");
  }
  return std::move(read.contents);
}

ChipContents load_state(const std::filesystem::path& path, ChipType type) {
  std::optional<ChipContents> held = read_state(path, type);
  return held ? std::move(*held) : erased_contents(type);
}

void save_state(const std::filesystem::path& path, ChipType type,
                const ChipContents& contents) {
  try {
    platform::Replacement file(platform::final_target(path),
                               {.keep = platform::ReplaceOptions::Keep::mode});
    file.write(file_bytes(type, contents));
    file.commit();
  } catch (const FileError& failed) {
    refuse_write(path, failed.what());
  }
}

StateWriter::StateWriter(const std::filesystem::path& path, ChipType type,
                         std::optional<ChipContents> on_disk)
    : path_(path), target_(platform::final_target(path)), type_(type),
      on_disk_(std::move(on_disk)) {}

StateWriter::~StateWriter() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  if (fd_ >= 0) ::close(fd_);
}

ChipContents StateWriter::initial_contents() const {
  return on_disk_ ? *on_disk_ : erased_contents(type_);
}

void StateWriter::open_for_writing() {
  int fd = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  const bool readable = fd >= 0;
  // A file that may be written but not read is written all the same, a byte at a time.
  if (fd < 0 && errno == EACCES) fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) refuse_write(path_, std::strerror(errno));
  struct stat info {};
  int error = ::fstat(fd, &info) != 0 ? errno : 0;
  // Root may open any file for writing; one made read-only is kept all the same.
  if (error == 0 && (!S_ISREG(info.st_mode) || !platform::write_permitted(info))) error = EACCES;
  if (error != 0) {
    ::close(fd);
    refuse_write(path_, std::strerror(error));
  }
  fd_ = fd;
  // Mapped, a change is a store into the page cache, which a killed run leaves in the
  // file just as a write would, without a system call per byte. Only a file of the size
  // it was read at: a store beyond a file's end would kill the run.
  const std::size_t size = on_disk_->code.size() + state_trailer_size;
  if (!readable || static_cast<std::size_t>(info.st_size) != size) return;
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  map_ = static_cast<std::uint8_t*>(map);
  map_size_ = size;
}

void StateWriter::write_at(const std::uint8_t* bytes, std::size_t size, std::size_t offset) {
  unsynced_ = true;
  if (map_ != nullptr) {
    std::copy(bytes, bytes + size, map_ + offset);
    return;
  }
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) refuse_write(path_, std::strerror(n == 0 ? ENOSPC : errno));
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::size_t>(n);
  }
}

void StateWriter::write(const ChipContents& contents, const ContentChanges& changes) {
  if (!on_disk_) {
    save_state(path_, type_, contents);
    on_disk_ = contents;
    return;
  }
  if (fd_ < 0) open_for_writing();
  std::vector<std::uint8_t>& held = on_disk_->code;
  const std::size_t to = std::min(changes.to, held.size());
  if (changes.from < to) {
    write_at(contents.code.data() + changes.from, to - changes.from, changes.from);
    std::copy(contents.code.begin() + static_cast<std::ptrdiff_t>(changes.from),
              contents.code.begin() + static_cast<std::ptrdiff_t>(to),
              held.begin() + static_cast<std::ptrdiff_t>(changes.from));
  }
  if (const std::uint8_t locks = lock_bits(contents);
      changes.lock_bits && locks != lock_bits(*on_disk_)) {
    write_at(&locks, 1, held.size() + lock_byte);
    on_disk_->lock_bit1 = contents.lock_bit1;
    on_disk_->lock_bit2 = contents.lock_bit2;
  }
}

void StateWriter::sync() {
  if (!unsynced_ || fd_ < 0) return;
  if (map_ != nullptr && ::msync(map_, map_size_, MS_SYNC) != 0)
    refuse_write(path_, std::strerror(errno));
  if (::fsync(fd_) != 0) refuse_write(path_, std::strerror(errno));
  unsynced_ = false;
}

StateLock::StateLock(const std::filesystem::path& state)
    : target_(platform::final_target(state)) {
  const std::filesystem::path lock_file = target_.string() + ".lock";
  // A run that ends removes its lock file while it still holds the lock, so one that
  // opened the file just before may lock a file no longer in the folder: it looks again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Read-only is enough for flock, so a lock file left by another user still serves.
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      const int error = errno;
      // One that is there may be held by the run that left it: this run cannot know it
      // is alone.
      struct stat there {};
      if (::lstat(lock_file.c_str(), &there) == 0) refuse_unlockable(state, lock_file, error);
      lock_existing(state);
      return;
    }
    if (!lock_or_refuse(fd, state)) return;  // a file system without locks: run as before
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(lock_file.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      lock_file_ = lock_file;
      try {
        lock_file_itself(&state);
      } catch (const BoardError&) {
        ::unlink(lock_file_.c_str());
        ::close(fd_);
        fd_ = -1;
        throw;
      }
      return;
    }
    ::close(fd);
  }
  refuse_busy(state);
}

void StateLock::lock_existing(const std::filesystem::path& state) {
  const int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;  // no state, and none can be made: nothing for two runs to lose
  if (lock_or_refuse(fd, state)) fd_ = fd;
}

void StateLock::lock_file_itself(const std::filesystem::path* refuse_as) {
  if (file_fd_ >= 0) return;
  const int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;  // not made yet: hold_file takes it once it is
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    file_fd_ = fd;
    return;
  }
  const int error = errno;
  ::close(fd);
  if (refuse_as != nullptr && error == EWOULDBLOCK) refuse_busy(*refuse_as);
}

void StateLock::hold_file() {
  // Without a lock file, fd_ is the state file's own lock, or there is none to be had.
  if (fd_ < 0 || lock_file_.empty()) return;
  lock_file_itself(nullptr);
}

StateLock::~StateLock() {
  if (file_fd_ >= 0) ::close(file_fd_);
  if (fd_ < 0) return;
  if (!lock_file_.empty()) ::unlink(lock_file_.c_str());
  ::close(fd_);
}

}  // namespace velnor::sim
