#include "ostrel/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace velnor::ostrel {

namespace {

// stdio rather than ofstream: fopen, fputc and fclose report errno, so the user learns
// why a file could not be created.
class StdioOutput : public OutputFile {
 public:
  explicit StdioOutput(std::FILE* file) : file_(file) {}
  ~StdioOutput() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  StdioOutput(const StdioOutput&) = delete;
  StdioOutput& operator=(const StdioOutput&) = delete;

  bool put(std::uint8_t byte) override { return std::fputc(byte, file_) != EOF; }

  bool close() override {
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<std::istream> RealFileSystem::open_read(const std::string& name) {
  auto file = std::make_unique<std::ifstream>(name, std::ios::binary);
  if (!file->is_open()) return nullptr;
  return file;
}

CreateResult RealFileSystem::create(const std::string& name) {
  errno = 0;
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return {nullptr, std::strerror(errno)};
  return {std::make_unique<StdioOutput>(file), {}};
}

void RealFileSystem::remove(const std::string& name) { std::remove(name.c_str()); }

}  // namespace velnor::ostrel
