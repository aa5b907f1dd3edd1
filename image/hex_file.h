#pragma once
// The one input opener of the suite, so the front ends can say why a file cannot be
// read: the system's reason, and a directory refused before reading, since reading one
// would only say that the file ended early.
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file_kind.h"

namespace velnor::image {

struct ReadOptions {
  // Only a regular file is read, opened without waiting: a pipe or a device of that name
  // is refused (NotRegularFile, platform/file_kind.h) instead of being waited on. For a
  // program whose stop signals restart the system call they interrupt.
  bool regular_only = false;
  // Asked when a signal interrupts the wait to open or read the file (a pipe, a slow
  // file system): a stop signal's number ends the wait with Stop, 0 lets it go on.
  std::function<int()> pending_stop;
};

// Bytes unchanged (no line-end translation). Throws FileError with the system's reason
// when the file cannot be opened; a read error part way throws FileError too, through
// the stream.
std::unique_ptr<std::istream> open_for_reading(const std::string& name, ReadOptions options = {});

}  // namespace velnor::image
