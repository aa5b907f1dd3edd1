#include "platform/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_kind.h"

namespace velnor::platform {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The longest name the folder takes; the kernel's usual limit where it will not say.
std::size_t longest_name(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// `name` cut to at most `length` bytes, and never inside a UTF-8 character.
std::string cut_to(std::string name, std::size_t length) {
  if (name.size() <= length) return name;
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  name.resize(length);
  return name;
}

// The target's name with a mark and a number around it, shortened where the whole would
// pass the folder's limit: a target whose own name fits always gets a temporary. O_EXCL
// keeps a shortened name that happens to be taken from ever being opened.
std::filesystem::path temporary_name(const std::filesystem::path& target, bool hidden,
                                     unsigned long long number) {
  std::string tail = std::to_string(::getpid());
  tail += '-';
  tail += std::to_string(number % 1000000u);
  const std::string head = hidden ? "." : "";
  tail = (hidden ? "." : ".tmp") + tail;
  const std::size_t room = longest_name(folder_of(target));
  const std::size_t extra = head.size() + tail.size();
  const std::string name = cut_to(target.filename().string(), room > extra ? room - extra : 1);
  return folder_of(target) / (head + name + tail);
}

// The rename is only durable once the folder itself is on disk.
void sync_folder(const std::filesystem::path& target) {
  const int fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool write_permitted(const struct stat& info) {
  // Root may write any file, so for root only a file nobody may write is held back: it
  // was made read-only on purpose, and rm asks before it goes too.
  if (::geteuid() == 0) return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (info.st_uid == ::geteuid()) return (info.st_mode & S_IWUSR) != 0;
  bool in_group = info.st_gid == ::getegid();
  if (!in_group) {
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    for (int i = 0; i < got && !in_group; ++i)
      in_group = groups[static_cast<std::size_t>(i)] == info.st_gid;
  }
  return (info.st_mode & (in_group ? S_IWGRP : S_IWOTH)) != 0;
}

bool replace_permitted(const struct stat& folder, const struct stat& target, uid_t user) {
  if ((folder.st_mode & S_ISVTX) == 0 || user == 0) return true;
  return user == target.st_uid || user == folder.st_uid;
}

Replacement::Replacement(std::filesystem::path target, ReplaceOptions options)
    : target_(std::move(target)) {
  // What the name holds is replaced, so a link is judged as the link, which anyone may
  // replace who may write the folder.
  struct stat existing {};
  const bool exists = ::lstat(target_.c_str(), &existing) == 0;
  // A file of the name's own, not a link: from here on a regular one.
  const bool own_file = exists && !S_ISLNK(existing.st_mode);
  if (own_file) {
    require_regular(existing.st_mode);
    if (!write_permitted(existing)) throw FileError(EACCES);
  }
  struct stat folder {};
  if (exists && ::stat(folder_of(target_).c_str(), &folder) == 0 &&
      !replace_permitted(folder, existing, ::geteuid())) {
    throw FileError(std::string(std::strerror(EPERM)) +
                    ": it is another user's, in a folder with the sticky bit, where only its "
                    "owner may replace it");
  }
  const auto seed = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp_ = temporary_name(target_, options.hidden, seed + attempt * 7919u);
    // O_EXCL, so that nothing of that name is ever opened or followed; 0666 lets the
    // umask give it the mode a new file gets.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) throw FileError(errno);
  if (options.keep == ReplaceOptions::Keep::nothing || !own_file) return;
  if (options.keep == ReplaceOptions::Keep::mode_and_owner &&
      ::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
    // Only the owner's own group may be kept by a user who is not root.
  }
  // After fchown, which may clear the set-id bits.
  ::fchmod(fd_, existing.st_mode & 07777);
}

Replacement::~Replacement() { drop(); }

void Replacement::write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) throw FileError(EBADF);
  synced_ = false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError(n == 0 ? ENOSPC : errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd_) != 0) throw FileError(errno);
  synced_ = true;
}

std::FILE* Replacement::stream() {
  if (stream_ != nullptr) return stream_;
  if (fd_ < 0) throw FileError(EBADF);
  stream_ = ::fdopen(fd_, "wb");
  if (stream_ == nullptr) throw FileError(errno);
  fd_ = -1;
  return stream_;
}

void Replacement::commit() {
  int error = 0;
  if (stream_ != nullptr) {
    // A byte stdio failed to write earlier has left only its mark, not its reason.
    if (std::fflush(stream_) != 0) error = errno;
    else if (std::ferror(stream_) != 0) error = EIO;
    else if (::fsync(::fileno(stream_)) != 0) error = errno;
    if (std::fclose(stream_) != 0 && error == 0) error = errno;
    stream_ = nullptr;
  } else if (fd_ < 0) {
    error = EBADF;
  } else {
    if (!synced_ && ::fsync(fd_) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
  }
  // rename replaces a link of the target's name; it never writes through one.
  if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error != 0) {
    drop();
    throw FileError(error);
  }
  temp_.clear();
  sync_folder(target_);
}

int Replacement::place_now() {
  if (fd_ < 0 || stream_ != nullptr) throw FileError(EBADF);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    drop();
    throw FileError(error);
  }
  temp_.clear();
  sync_folder(target_);
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Replacement::drop() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

std::filesystem::path final_target(std::filesystem::path path) {
  // As the kernel does, a chain longer than 40 links is not followed further.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) break;
    const std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace velnor::platform
