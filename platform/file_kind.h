#pragma once
// The one wording of every program for a name that is there but is not a regular file,
// where only a regular file is read or replaced: a FIFO would be waited on or drained, a
// device read or written, a socket refuse the open, and a regular file put in the place
// of any of them would break what used it.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/error.h"

namespace velnor {

// The refusal of such a name: what() is "It is a FIFO, not a regular file" (a device, a
// socket), or "It is not a regular file" for any other kind. A folder is not one of
// them: it has the system's own reason, EISDIR.
class NotRegularFile : public FileError {
 public:
  explicit NotRegularFile(mode_t mode) : FileError(reason(mode)) {}

  static std::string reason(mode_t mode) { return "It is " + what_it_is(mode); }
  // "a FIFO, not a regular file", or "not a regular file" for a kind without a name.
  static std::string what_it_is(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "not a regular file";
  }
};

// Throws, for a name whose mode is `mode`, FileError(EISDIR) for a folder and
// NotRegularFile for anything else that is not a regular file.
inline void require_regular(mode_t mode) {
  if (S_ISDIR(mode)) throw FileError(EISDIR);
  if (!S_ISREG(mode)) throw NotRegularFile(mode);
}

}  // namespace velnor
