#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/error.h"

namespace velnor::sim {
namespace {

constexpr char magic[8] = {'V', 'L', 'N', 'R', 'S', 'I', 'M', '1'};

ChipType type_from_digits(std::string_view digits) {
  for (auto type : {ChipType::at89c1051, ChipType::at89c2051, ChipType::at89c4051})
    if (chip_digits(type) == digits) return type;
  return ChipType::none;
}

[[noreturn]] void refuse_corrupt(const std::filesystem::path& path, const std::string& why) {
  throw BoardError("the simulator's state file " + path.string() + " " + why +
                   "; delete it to start with an erased chip, or pass state=PATH to use "
                   "another file");
}

std::string errno_text() { return std::strerror(errno); }

[[noreturn]] void refuse_write(const std::filesystem::path& path, const std::string& why) {
  throw BoardError("cannot write the simulator's state file " + path.string() + ": " + why +
                   "; check that its folder can be written, or pass state=PATH");
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The rename is only durable once the folder itself is on disk.
void sync_folder(const std::filesystem::path& path) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ChipContents load_state(const std::filesystem::path& path, ChipType type) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) refuse_corrupt(path, "cannot be looked at (" + error.message() + ")");
    return erased_contents(type);
  }
  // A folder or a device in its place would fail deep inside the stream, or block.
  if (!std::filesystem::is_regular_file(path, error))
    refuse_corrupt(path, "is not a regular file");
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
  const ChipType held = type_from_digits(digits);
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

void save_state(const std::filesystem::path& path, ChipType type,
                const ChipContents& contents) {
  std::vector<std::uint8_t> bytes(contents.code);
  bytes.insert(bytes.end(), std::begin(magic), std::end(magic));
  for (char digit : chip_digits(type)) bytes.push_back(static_cast<std::uint8_t>(digit));
  bytes.push_back(static_cast<std::uint8_t>((contents.lock_bit1 ? 1 : 0) |
                                            (contents.lock_bit2 ? 2 : 0)));
  bytes.insert(bytes.end(), 3, 0);

  std::string temp = path.string() + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) refuse_write(path, errno_text());
  // mkstemp makes the file private; a chip image is no secret.
  ::fchmod(fd, 0644);
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  const std::string why = errno_text();
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    refuse_write(path, written ? errno_text() : why);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string rename_why = errno_text();
    ::unlink(temp.c_str());
    refuse_write(path, rename_why);
  }
  sync_folder(path);
}

}  // namespace velnor::sim
