#include "ostrel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace velnor::ostrel {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// The rename is only durable once the folder itself is on disk.
void sync_folder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(name).parent_path();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// stdio for the bytes, so a byte at a time costs no system call; fflush, fsync and
// fclose report what the disk said.
class TemporaryOutput : public OutputFile {
 public:
  TemporaryOutput(std::FILE* file, std::string temp, std::string name)
      : file_(file), temp_(std::move(temp)), name_(std::move(name)) {}
  ~TemporaryOutput() override { drop(); }
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  bool put(std::uint8_t byte) override { return std::fputc(byte, file_) != EOF; }

  bool commit() override {
    const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0 &&
                         ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    // rename replaces a link of that name; it never writes through one.
    if (!written || !closed || ::rename(temp_.c_str(), name_.c_str()) != 0) {
      drop();
      return false;
    }
    temp_.clear();
    sync_folder(name_);
    return true;
  }

 private:
  void drop() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  std::FILE* file_;
  std::string temp_;  // empty once renamed or removed
  std::string name_;
};

// A fresh file beside `name`, made with O_EXCL so nothing of that name is ever opened
// or followed; 0666 lets the umask give it the mode a new file gets.
int create_beside(const std::string& name, std::string& temp) {
  const auto seed = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp = name + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string((seed + attempt * 7919u) % 1000000u);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

image::OpenedFile RealFileSystem::open_read(const std::string& name) {
  return image::open_for_reading(name);
}

CreateResult RealFileSystem::create(const std::string& name) {
  struct stat existing {};
  const bool exists = ::lstat(name.c_str(), &existing) == 0;
  // A folder of that name would refuse only the rename, after the whole listing.
  if (exists && S_ISDIR(existing.st_mode)) return {nullptr, errno_text(EISDIR)};
  std::string temp;
  const int fd = create_beside(name, temp);
  if (fd < 0) return {nullptr, errno_text(errno)};
  // The output being replaced keeps its mode, as rewriting it in place would.
  if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return {nullptr, errno_text(error)};
  }
  return {std::make_unique<TemporaryOutput>(file, temp, name), {}};
}

void RealFileSystem::remove(const std::string& name) { ::unlink(name.c_str()); }

bool ListingBuffer::drain() {
  const char* at = pbase();
  while (at < pptr() && error_ == 0) {
    const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    else at += n;
  }
  // What could not be written is dropped: the run goes on, so the output file is still
  // made whole.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return error_ == 0;
}

ListingBuffer::int_type ListingBuffer::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int ListingBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace velnor::ostrel
