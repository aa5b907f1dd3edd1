#pragma once
// Files kept in memory, with outputs that fail on demand.
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "ostrel/files.h"

namespace velnor::ostrel::testing {

class MemoryFiles : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::set<std::string> uncreatable;  // create() fails with "Permission denied"
  std::size_t fail_after = SIZE_MAX;  // put() fails once this many bytes went out
  bool fail_close = false;
  bool closed = false;

  std::unique_ptr<std::istream> open_read(const std::string& name) override {
    const auto found = files.find(name);
    if (found == files.end()) return nullptr;
    return std::make_unique<std::istringstream>(found->second);
  }

  CreateResult create(const std::string& name) override {
    if (uncreatable.count(name) != 0) return {nullptr, "Permission denied"};
    files[name].clear();
    return {std::make_unique<Output>(*this, files[name]), {}};
  }

  void remove(const std::string& name) override { files.erase(name); }

 private:
  class Output : public OutputFile {
   public:
    Output(MemoryFiles& owner, std::string& contents) : owner_(owner), contents_(contents) {}
    bool put(std::uint8_t byte) override {
      if (contents_.size() >= owner_.fail_after) return false;
      contents_ += static_cast<char>(byte);
      return true;
    }
    bool close() override {
      owner_.closed = true;
      return !owner_.fail_close;
    }

   private:
    MemoryFiles& owner_;
    std::string& contents_;
  };
};

}  // namespace velnor::ostrel::testing
