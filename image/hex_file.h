#pragma once
// Opening a HEX file for reading, so the front ends can say why one cannot be read: the
// system's reason, and a directory refused before reading, since reading one would only
// say that the file ended early.
#include <istream>
#include <memory>
#include <string>

#include "platform/error.h"

namespace velnor::image {

// Bytes unchanged (no line-end translation). Throws FileError with the system's reason
// when the file cannot be opened; a read error part way throws FileError too, through
// the stream.
std::unique_ptr<std::istream> open_for_reading(const std::string& name);

}  // namespace velnor::image
