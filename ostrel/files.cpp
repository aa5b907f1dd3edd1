#include "ostrel/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/replace_file.h"

namespace velnor::ostrel {

namespace {

// stdio for the bytes, so a byte at a time costs no system call.
class TemporaryOutput : public OutputFile {
 public:
  TemporaryOutput(const std::string& name, platform::ReplaceOptions::Keep keep)
      : file_(name, {.keep = keep}), stream_(file_.stream()) {}

  void put(std::uint8_t byte) override {
    if (std::fputc(byte, stream_) == EOF) throw FileError(errno);
  }
  void commit() override { file_.commit(); }

 private:
  platform::Replacement file_;
  std::FILE* stream_;
};

}  // namespace

std::unique_ptr<std::istream> RealFileSystem::open_read(const std::string& name) {
  return image::open_for_reading(name, {.pending_stop = pending_stop_});
}

std::unique_ptr<OutputFile> RealFileSystem::create(const std::string& name) {
  // The output being replaced keeps its mode, as rewriting it in place would. A folder,
  // a FIFO or a device of that name is refused here, before the first record, and a link
  // is replaced itself (platform::Replacement).
  return std::make_unique<TemporaryOutput>(name, platform::ReplaceOptions::Keep::mode);
}

void RealFileSystem::remove(const std::string& name) { ::unlink(name.c_str()); }

bool ListingBuffer::drain() {
  const char* at = pbase();
  while (at < pptr() && error_ == 0) {
    const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
    if (n < 0 && errno == EINTR && !(pending_stop_ && pending_stop_() != 0)) continue;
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
