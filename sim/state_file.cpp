#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/replace_file.h"

namespace velnor::sim {
namespace {

constexpr char magic[8] = {'V', 'L', 'N', 'R', 'S', 'I', 'M', '1'};

[[noreturn]] void refuse_corrupt(const std::filesystem::path& path, const std::string& why) {
  throw BoardError("the simulator's state file " + path.string() + " " + why +
                   "; delete it to start with an erased chip, or pass state=PATH to use "
                   "another file");
}

[[noreturn]] void refuse_write(const std::filesystem::path& path, const std::string& why) {
  throw BoardError("cannot write the simulator's state file " + path.string() + ": " + why +
                   "; check that its folder can be written, or pass state=PATH");
}

[[noreturn]] void refuse_busy(const std::filesystem::path& path) {
  throw BoardError("the simulated board is in use by another program (it holds the state "
                   "file " + path.string() + "); wait for it to end, or pass state=PATH "
                   "to use another board");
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

}  // namespace

std::optional<ChipContents> read_state(const std::filesystem::path& path, ChipType type) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (!std::filesystem::status_known(status))
    refuse_corrupt(path, "cannot be looked at (" + error.message() + ")");
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  // A folder or a device in its place would fail deep inside the stream, or block.
  if (!std::filesystem::is_regular_file(status)) refuse_corrupt(path, "is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse_corrupt(path, "cannot be read");
  std::vector<std::uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure& e) {
    refuse_corrupt(path, std::string("cannot be read (") + e.what() + ")");
  }
  if (in.bad()) refuse_corrupt(path, "cannot be read");
  if (bytes.size() < state_trailer_size)
    refuse_corrupt(path, "is truncated or is not a chip state file");
  const auto* trailer = bytes.data() + bytes.size() - state_trailer_size;
  if (std::memcmp(trailer, magic, sizeof magic) != 0)
    refuse_corrupt(path, "is truncated or is not a chip state file");
  const std::string digits(reinterpret_cast<const char*>(trailer + 8), 4);
  // An empty socket holds nothing to keep: its digits are no state file's.
  const ChipType held = chip_from_digits(digits).value_or(ChipType::none);
  const std::uint8_t locks = trailer[12];
  if (held == ChipType::none || locks > 3 || trailer[13] != 0 || trailer[14] != 0 ||
      trailer[15] != 0)
    refuse_corrupt(path, "has a damaged trailer");
  if (bytes.size() - state_trailer_size != chip_size(held))
    refuse_corrupt(path, "is truncated or corrupt (its size does not fit an " +
                             std::string(chip_name(held)) + ")");
  if (held != type)
    throw BoardError("the simulator's state file " + path.string() + " holds an " +
                     std::string(chip_name(held)) + ", not the " +
                     std::string(chip_name(type)) + " asked for; pass chip=" + digits +
                     " to use it, state=PATH for another file, or delete it");
  ChipContents contents;
  contents.code.assign(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(state_trailer_size));
  contents.lock_bit1 = (locks & 0x01) != 0;
  contents.lock_bit2 = (locks & 0x02) != 0;
  return contents;
}

ChipContents load_state(const std::filesystem::path& path, ChipType type) {
  std::optional<ChipContents> held = read_state(path, type);
  return held ? std::move(*held) : erased_contents(type);
}

void save_state(const std::filesystem::path& path, ChipType type,
                const ChipContents& contents) {
  std::vector<std::uint8_t> bytes(contents.code);
  bytes.insert(bytes.end(), std::begin(magic), std::end(magic));
  for (char digit : chip_digits(type)) bytes.push_back(static_cast<std::uint8_t>(digit));
  bytes.push_back(static_cast<std::uint8_t>((contents.lock_bit1 ? 1 : 0) |
                                            (contents.lock_bit2 ? 2 : 0)));
  bytes.insert(bytes.end(), 3, 0);

  try {
    platform::Replacement file(platform::final_target(path),
                               {.keep = platform::ReplaceOptions::Keep::mode});
    file.write(bytes);
    file.commit();
  } catch (const FileError& failed) {
    refuse_write(path, failed.what());
  }
}

StateLock::StateLock(const std::filesystem::path& state) {
  const std::filesystem::path target = platform::final_target(state);
  const std::filesystem::path lock_file = target.string() + ".lock";
  // A run that ends removes its lock file while it still holds the lock, so one that
  // opened the file just before may lock a file no longer in the folder: it looks again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Read-only is enough for flock, so a lock file left by another user still serves.
    const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      lock_existing(target, state);
      return;
    }
    if (!lock_or_refuse(fd, state)) return;  // a file system without locks: run as before
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(lock_file.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fd_ = fd;
      lock_file_ = lock_file;
      return;
    }
    ::close(fd);
  }
  refuse_busy(state);
}

void StateLock::lock_existing(const std::filesystem::path& target,
                              const std::filesystem::path& state) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;  // no state, and none can be made: nothing for two runs to lose
  if (lock_or_refuse(fd, state)) fd_ = fd;
}

StateLock::~StateLock() {
  if (fd_ < 0) return;
  if (!lock_file_.empty()) ::unlink(lock_file_.c_str());
  ::close(fd_);
}

}  // namespace velnor::sim
