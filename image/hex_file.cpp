#include "image/hex_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <streambuf>
#include <utility>

namespace velnor::image {

namespace {

// A wait for the file that a signal broke off: a stop ends it, anything else goes on.
void end_if_stopped(const ReadOptions& options) {
  if (const int signal = options.pending_stop ? options.pending_stop() : 0; signal != 0)
    throw Stop(signal);
}

class FdBuffer : public std::streambuf {
 public:
  FdBuffer(int fd, ReadOptions options) : fd_(fd), options_(std::move(options)) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }
  ~FdBuffer() override { ::close(fd_); }
  FdBuffer(const FdBuffer&) = delete;
  FdBuffer& operator=(const FdBuffer&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    ssize_t got;
    while ((got = ::read(fd_, buffer_.data(), buffer_.size())) < 0 && errno == EINTR)
      end_if_stopped(options_);
    // An error is no end of file: it must not read as a file cut short.
    if (got < 0) throw FileError(errno);
    if (got == 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  ReadOptions options_;
  std::array<char, 16384> buffer_{};
};

class FdStream : public std::istream {
 public:
  FdStream(int fd, ReadOptions options) : std::istream(nullptr), buffer_(fd, std::move(options)) {
    rdbuf(&buffer_);
    exceptions(std::ios::badbit);  // the buffer's FileError (or Stop) reaches the caller
  }

 private:
  FdBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::istream> open_for_reading(const std::string& name, ReadOptions options) {
  // O_NOCTTY: a terminal named as the file must not become the program's own.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (options.regular_only ? O_NONBLOCK : 0);
  int fd;
  while ((fd = ::open(name.c_str(), flags)) < 0 && errno == EINTR) end_if_stopped(options);
  if (fd < 0) throw FileError(errno);
  // The descriptor is closed on every refusal, the FdStream taking it only once it is read.
  try {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw FileError(errno);
    if (S_ISDIR(info.st_mode)) throw FileError(EISDIR);
    if (options.regular_only) require_regular(info.st_mode);
  } catch (const FileError&) {
    ::close(fd);
    throw;
  }
  return std::make_unique<FdStream>(fd, std::move(options));
}

}  // namespace velnor::image
