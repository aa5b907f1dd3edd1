/*
 * Reads a command's input whole into memory and writes its output, with "-" standing for the
 * console's streams on both sides. A named input has to be a regular file within input_limit, and
 * the caller's judge can refuse it after the first chunk, before the rest is read. Output for a
 * name goes through a replacement object set up early and filled in commit, so a directory is
 * refused before there are bytes to write.
 */
#include "commands/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "platform/error.h"

namespace velnor::commands {

namespace {

// Closes the descriptor on every way out of the read, including the throws of FileError, Stop and
// the judge; copying is deleted because two owners would close it twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Expects a mode already known to be neither a directory nor a regular file, so the last line
// covers only what the tests above it leave.
std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string read_input_file(const std::string& name, Console& console, const InputJudge& judge) {
  if (name == "-") return console.read_input(input_limit);
  // Without blocking, so that a FIFO is refused rather than waited on.
  const Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw FileError(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw FileError(errno);
  // A directory can be opened read-only, so it is only told apart here.
  if (S_ISDIR(info.st_mode)) throw FileError(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    throw FileError("it is " + kind_of(info.st_mode) +
                    ", not a file; to read a stream, give - and send it to standard input");
  }
  if (static_cast<std::size_t>(info.st_size) > input_limit) throw FileError(EFBIG);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[16384];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) {
      // An interrupted read is the moment to look for a stop signal; any other signal just repeats
      // the read.
      if (const int signal = console.pending_signal(); signal != 0) throw Stop(signal);
      continue;
    }
    if (got < 0) throw FileError(errno);
    if (got == 0) return bytes;
    const bool first = bytes.empty();
    bytes.append(chunk, static_cast<std::size_t>(got));
    // Runs once, with at most 16384 bytes but the size of the whole file; an empty file returns
    // above without being judged.
    if (first && judge) judge(bytes, static_cast<std::uintmax_t>(info.st_size));
    // Checked again because the file can grow after fstat gave its size.
    if (bytes.size() > input_limit) throw FileError(EFBIG);
  }
}

OutputFile::OutputFile(std::string name, Console& console)
    : name_(std::move(name)), console_(console) {
  if (name_ == "-") return;
  struct stat info {};
  // lstat: a link is replaced, whatever it points to.
  if (::lstat(name_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw FileError(EISDIR);
  replacement_.emplace(name_);
}

void OutputFile::commit(std::string_view bytes) {
  // No replacement exists only for the name "-", whose bytes go to standard output.
  if (!replacement_) {
    console_.out(bytes);
    return;
  }
  replacement_->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  replacement_->commit();
}

}  // namespace velnor::commands
