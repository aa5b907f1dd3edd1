#pragma once
// Files kept in memory, with outputs that fail on demand. An output reaches `files`
// only when it is committed, as a real one takes its name only then.
#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>

#include "ostrel/files.h"

namespace velnor::ostrel::testing {

class MemoryFiles : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> unreadable;   // open_read() fails with "Permission denied"
  std::set<std::string> read_error;   // opens, then reading fails with EIO
  std::set<std::string> uncreatable;  // create() fails with "Permission denied"
  std::size_t fail_after = SIZE_MAX;  // put() fails once this many bytes went out
  bool fail_commit = false;
  bool committed = false;
  bool dropped = false;  // an output went away without commit

  std::unique_ptr<std::istream> open_read(const std::string& name) override {
    if (unreadable.count(name) != 0) throw FileError(EACCES);
    if (read_error.count(name) != 0) return std::make_unique<FailingStream>();
    const auto found = files.find(name);
    if (found == files.end()) throw FileError(ENOENT);
    return std::make_unique<std::istringstream>(found->second);
  }

  std::unique_ptr<OutputFile> create(const std::string& name) override {
    if (uncreatable.count(name) != 0) throw FileError(EACCES);
    return std::make_unique<Output>(*this, name);
  }

  void remove(const std::string& name) override { files.erase(name); }

 private:
  struct FailingBuffer : std::streambuf {
    int_type underflow() override { throw FileError(EIO); }
  };
  struct FailingStream : std::istream {
    FailingStream() : std::istream(&buffer) { exceptions(std::ios::badbit); }
    FailingBuffer buffer;
  };

  class Output : public OutputFile {
   public:
    Output(MemoryFiles& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
    ~Output() override {
      if (!done_) owner_.dropped = true;
    }
    void put(std::uint8_t byte) override {
      if (contents_.size() >= owner_.fail_after) throw FileError(ENOSPC);
      contents_ += static_cast<char>(byte);
    }
    void commit() override {
      done_ = true;
      if (owner_.fail_commit) throw FileError(ENOSPC);
      owner_.committed = true;
      owner_.files[name_] = contents_;
    }

   private:
    MemoryFiles& owner_;
    std::string name_;
    std::string contents_;
    bool done_ = false;
  };
};

}  // namespace velnor::ostrel::testing
