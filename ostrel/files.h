#pragma once
// The files ostrel reads and writes, behind an interface so a test can hand it an output
// that fails on demand.
#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

#include "image/hex_file.h"

namespace velnor::ostrel {

// The output as it is written: a temporary file beside its name, which takes the name
// only once every byte is on disk. Until then the name, and whatever a link of that
// name points to, stays as it was; an output dropped without commit() leaves nothing.
// A step that fails throws FileError.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void put(std::uint8_t byte) = 0;
  // Flushes, syncs, closes and renames over the name; when any step fails (where a full
  // disk often shows first), nothing is left of it. Called once.
  virtual void commit() = 0;
};

// Opening and creating throw FileError with the system's reason.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opened without line-end translation; a directory is refused.
  virtual std::unique_ptr<std::istream> open_read(const std::string& name) = 0;
  virtual std::unique_ptr<OutputFile> create(const std::string& name) = 0;
  // The name itself: a link is removed, never what it points to.
  virtual void remove(const std::string& name) = 0;
};

// The machine's own files. A wait to open or read the input that a signal interrupts
// asks `pending_stop` (see image::ReadOptions): a stop ends it.
class RealFileSystem : public FileSystem {
 public:
  explicit RealFileSystem(std::function<int()> pending_stop = {})
      : pending_stop_(std::move(pending_stop)) {}
  std::unique_ptr<std::istream> open_read(const std::string& name) override;
  std::unique_ptr<OutputFile> create(const std::string& name) override;
  void remove(const std::string& name) override;

 private:
  std::function<int()> pending_stop_;
};

// Standard output for the listing. It keeps the first error, which std::cout does not:
// a listing lost to a full disk or a closed pipe must not end as a success. A write
// that waits on a pipe gives up when a stop signal breaks it off (`pending_stop`).
class ListingBuffer : public std::streambuf {
 public:
  explicit ListingBuffer(int fd, std::function<int()> pending_stop = {})
      : fd_(fd), pending_stop_(std::move(pending_stop)) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  ~ListingBuffer() override { sync(); }
  ListingBuffer(const ListingBuffer&) = delete;
  ListingBuffer& operator=(const ListingBuffer&) = delete;

  // errno of the first write that failed, 0 while none has.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  std::function<int()> pending_stop_;
  int error_ = 0;
  std::array<char, 8192> buffer_{};
};

}  // namespace velnor::ostrel
