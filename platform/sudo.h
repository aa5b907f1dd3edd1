#pragma once
// A board program started as root through sudo keeps root only to take the port access
// its board needs, and then becomes the user who ran sudo, before it opens any file: what
// it writes belongs to that user, and it reads and replaces only what that user may.
#include <sys/types.h>

#include <memory>
#include <optional>

#include "platform/linux_board.h"

namespace velnor::platform {

// The calls that change who the program is, so that tests can check the drop. Those that
// can fail return 0 on success and -errno on failure.
class IdentitySys {
 public:
  virtual ~IdentitySys() = default;
  virtual uid_t geteuid() = 0;
  // An environment variable, or null.
  virtual const char* getenv(const char* name) = 0;
  // Drops every supplementary group but `gid`.
  virtual int setgroups(gid_t gid) = 0;
  virtual int setgid(gid_t gid) = 0;
  virtual int setuid(uid_t uid) = 0;
};

std::unique_ptr<IdentitySys> make_identity_sys();

struct InvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user who ran sudo (SUDO_UID, SUDO_GID), when the program runs as root through it;
// nothing when it is not root, was not started through sudo, or sudo was run by root.
// Throws Error when SUDO_UID or SUDO_GID is there but no plain number: staying root would
// be worse than not starting.
std::optional<InvokingUser> invoking_user(IdentitySys& identity);

// Becomes `user`: the groups (only `user.gid`), the gid, then the uid, since once the uid
// is gone the others can no longer be changed; staying root by halves would still write
// root-owned files. Throws Error saying what failed and what to do.
void become(IdentitySys& identity, const InvokingUser& user);

// What a board program does first. Started as root through sudo, it takes, still as root,
// what the board of `board_setting` (VELNOR_BOARD) opens its ports with, for every port
// (LPT1 and LPT2, since velnor's SELECT PORT may change to the other and quillet's port
// is named in velnor.cfg, which is read as the user; and any other port the kernel
// lists, which a command line may name), and then becomes the invoking user: on every
// path, whether a port was taken or not, the simulated board's included. Returns the
// ports held, for make_board; null when nothing was taken. Throws Error when the program
// cannot become that user: it then stops with no file touched.
std::shared_ptr<HeldPorts> drop_root(const char* board_setting, IdentitySys& identity,
                                     const Machine& machine);
// The same on this machine.
std::shared_ptr<HeldPorts> drop_root(const char* board_setting);

}  // namespace velnor::platform
