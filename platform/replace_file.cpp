#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

namespace velnor::platform {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::filesystem::path temporary_name(const std::filesystem::path& target, bool hidden,
                                     unsigned long long number) {
  std::string tail = std::to_string(::getpid());
  tail += '-';
  tail += std::to_string(number % 1000000u);
  if (!hidden) {
    std::string name = target.string();
    name += ".tmp";
    name += tail;
    return name;
  }
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  name += tail;
  return folder_of(target) / name;
}

// The rename is only durable once the folder itself is on disk.
void sync_folder(const std::filesystem::path& target) {
  const int fd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Replacement::Replacement(std::filesystem::path target, ReplaceOptions options)
    : target_(std::move(target)) {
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
  if (options.keep == ReplaceOptions::Keep::nothing) return;
  struct stat old {};
  if (::stat(target_.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  if (options.keep == ReplaceOptions::Keep::mode_and_owner &&
      ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
    // Only the owner's own group may be kept by a user who is not root.
  }
  // After fchown, which may clear the set-id bits.
  ::fchmod(fd_, old.st_mode & 07777);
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
