#pragma once
// A file replaced whole: the new contents go to a temporary file beside the target, are
// synced, and only then take the target's name by rename, after which the folder is
// synced so the rename itself lasts. Until then the target, and whatever a link of that
// name points to, stays as it was; a failure at any step, or a replacement dropped
// without commit(), leaves nothing behind. A step that fails throws FileError with the
// system's reason.
//
// The one output policy of the suite: a new file replaces its target only where the
// target is a regular file, a symbolic link or missing. A link of the target's name is
// replaced itself, never written through. Anything else there is refused before anything
// is made: a folder with EISDIR, a FIFO, a device or a socket with NotRegularFile
// (platform/file_kind.h), since a regular file put in its place would break whatever
// used it.
//
// A regular file that its mode does not let the user write is not replaced: rename
// would take it away without a word where rm would ask first. The mode bits decide, the
// owner's, the group's or the others' as they apply to the user. Root, whom the kernel
// lets write anything, is held back only by a file nobody may write (0444): a file made
// read-only on purpose stays so whoever runs.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "platform/error.h"

namespace velnor::platform {

struct ReplaceOptions {
  // ".NAME.PID-N" rather than "NAME.tmpPID-N": a folder listing that leaves out hidden
  // names never shows the half-made file.
  bool hidden = false;
  // What an existing regular file at the target passes on to the new one: nothing, so
  // it gets a new file's mode under the umask; its permission bits; or its bits and,
  // where the user may give them, its owner and group. A link passes nothing on, since
  // what it points to is not the file replaced.
  enum class Keep { nothing, mode, mode_and_owner } keep = Keep::nothing;
};

// Whether the permission bits of `info` let this process write the file: the owner's
// bits when it owns the file, else the group's when the file's group is one of its own,
// else the others'; for root, any write bit.
bool write_permitted(const struct stat& info);

// Whether a user of effective id `user` may rename over `target` in `folder`: in a folder
// with the sticky bit (/tmp) only the file's owner, the folder's owner or root may.
bool replace_permitted(const struct stat& folder, const struct stat& target, uid_t user);

class Replacement {
 public:
  // Creates the temporary at once, so that a folder that cannot take the file is known
  // before anything is written. A target of another kind (above), or a regular file the
  // user may not write (EACCES), is refused first, and one the folder's sticky bit keeps
  // from being replaced with the reason, so that the work is not done only for the
  // rename to fail.
  explicit Replacement(std::filesystem::path target, ReplaceOptions options = {});
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The whole of `bytes`, then fsync: on disk when it returns.
  void write(std::span<const std::uint8_t> bytes);

  // The temporary as stdio, for a caller that writes a byte at a time without a system
  // call each; commit() then flushes and syncs it.
  std::FILE* stream();

  // Syncs what stdio still holds, closes and renames over the target. When any step
  // fails, the temporary is gone. Called once.
  void commit();

  // For a file written as a run goes (a trace), which is to be there whatever becomes of
  // the run: the temporary, empty, renamed over the target at once, and its descriptor
  // handed over for the caller to write and close. Called once, in place of commit() and
  // before write() or stream(). Throws FileError, the temporary gone, when a step fails.
  int place_now();

 private:
  void drop();

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once renamed or removed
  int fd_ = -1;
  std::FILE* stream_ = nullptr;  // owns the descriptor once made
  bool synced_ = false;          // nothing written since the last fsync
};

// The file a path stands for: the path itself, or the end of its chain of symbolic links
// (which may not exist yet), for a file that is the link's own (the simulated chip's).
std::filesystem::path final_target(std::filesystem::path path);

}  // namespace velnor::platform
