#pragma once
// The files ostrel reads and writes, behind an interface so a test can hand it an output
// that fails on demand.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace velnor::ostrel {

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // False when the byte could not be written.
  virtual bool put(std::uint8_t byte) = 0;
  // Flushes and closes; false when either failed, which is where a full disk often
  // shows first. Called once.
  virtual bool close() = 0;
};

struct CreateResult {
  std::unique_ptr<OutputFile> file;  // null when the file could not be created
  std::string reason;                // the system's reason then
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opened without line-end translation; null when the file cannot be opened.
  virtual std::unique_ptr<std::istream> open_read(const std::string& name) = 0;
  // Created, or emptied when it exists.
  virtual CreateResult create(const std::string& name) = 0;
  virtual void remove(const std::string& name) = 0;
};

// The machine's own files.
class RealFileSystem : public FileSystem {
 public:
  std::unique_ptr<std::istream> open_read(const std::string& name) override;
  CreateResult create(const std::string& name) override;
  void remove(const std::string& name) override;
};

}  // namespace velnor::ostrel
