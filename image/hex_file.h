#pragma once
// Opening a HEX file for reading, so the front ends can say why one cannot be read: the
// system's reason, and a directory refused before reading, since reading one would only
// say that the file ended early.
#include <istream>
#include <memory>
#include <string>

namespace velnor::image {

struct OpenedFile {
  // Null when the file cannot be read. Bytes unchanged (no line-end translation); a read
  // error part way throws std::system_error with the system's reason.
  std::unique_ptr<std::istream> stream;
  std::string reason;  // strerror's text when stream is null
};

OpenedFile open_for_reading(const std::string& name);

}  // namespace velnor::image
