#include "ostrel/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/replace_file.h"

namespace velnor::ostrel {

namespace {

// stdio for the bytes, so a byte at a time costs no system call.
class TemporaryOutput : public OutputFile {
 public:
  TemporaryOutput(const std::string& name, platform::ReplaceOptions::Keep keep)
      : file_(name, {.keep = keep}), stream_(file_.stream()) {}

  // False, with why(), when the temporary could not be made.
  bool ready() const { return stream_ != nullptr; }
  const std::string& why() const { return file_.why(); }

  bool put(std::uint8_t byte) override { return std::fputc(byte, stream_) != EOF; }
  bool commit() override { return file_.commit(); }

 private:
  platform::Replacement file_;
  std::FILE* stream_;
};

}  // namespace

image::OpenedFile RealFileSystem::open_read(const std::string& name) {
  return image::open_for_reading(name);
}

CreateResult RealFileSystem::create(const std::string& name) {
  struct stat existing {};
  const bool exists = ::lstat(name.c_str(), &existing) == 0;
  // A folder of that name would refuse only the rename, after the whole listing.
  if (exists && S_ISDIR(existing.st_mode)) return {nullptr, std::strerror(EISDIR)};
  // The output being replaced keeps its mode, as rewriting it in place would; a link of
  // that name is replaced itself, so what it points to passes nothing on.
  const auto keep = exists && S_ISREG(existing.st_mode) ? platform::ReplaceOptions::Keep::mode
                                                        : platform::ReplaceOptions::Keep::nothing;
  auto file = std::make_unique<TemporaryOutput>(name, keep);
  if (!file->ready()) return {nullptr, file->why()};
  return {std::move(file), {}};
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
