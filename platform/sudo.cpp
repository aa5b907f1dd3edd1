/*
 * Swaps root for the identity sudo recorded in the environment, keeping the ports that had to be
 * taken as root. drop_root first asks invoking_user whether there is anyone to become, then takes
 * the ports of a real backend, and only then calls become, which cannot be undone from within the
 * process. The system calls go through IdentitySys, so the same sequence runs against a
 * substitute.
 */
#include "platform/sudo.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/board_setting.h"
#include "platform/error.h"

namespace velnor::platform {

namespace {

class LinuxIdentitySys final : public IdentitySys {
 public:
  uid_t geteuid() override { return ::geteuid(); }
  const char* getenv(const char* name) override { return std::getenv(name); }
  // The one-entry list replaces the whole supplementary set, so none of root's groups stay behind.
  int setgroups(gid_t gid) override { return ::setgroups(1, &gid) < 0 ? -errno : 0; }
  int setgid(gid_t gid) override { return ::setgid(gid) < 0 ? -errno : 0; }
  int setuid(uid_t uid) override { return ::setuid(uid) < 0 ? -errno : 0; }
};

// A SUDO_UID / SUDO_GID value: a plain decimal number, else nothing.
std::optional<unsigned long> parse_id(const char* text) {
  // strtoul itself would accept leading blanks and a sign, and turn "-1" into a huge number, so
  // the first character must be a digit.
  if (text == nullptr || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(text, &end, 10);
  // The cast back catches an id too wide for uid_t: with a 64-bit unsigned long, 4294967296 would
  // otherwise be cut to 0, which is root.
  if (errno != 0 || *end != '\0' || id != static_cast<uid_t>(id)) return std::nullopt;
  return id;
}

// The backend whose ports the setting opens; none for the simulated board, and for a
// setting that is refused (said when the board is made).
std::optional<Backend> real_backend(const char* board_setting) {
  try {
    const BoardKind kind = parse_board_setting(board_setting).kind;
    if (board_kind(kind).real_ports) return kind;
  } catch (const BoardError&) {
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<IdentitySys> make_identity_sys() { return std::make_unique<LinuxIdentitySys>(); }

std::optional<InvokingUser> invoking_user(IdentitySys& identity) {
  if (identity.geteuid() != 0) return std::nullopt;
  const char* uid_text = identity.getenv("SUDO_UID");
  const char* gid_text = identity.getenv("SUDO_GID");
  // Only both missing means plain root; one alone goes on to parse_id, which gives nothing for
  // null, and so ends in the Error.
  if (uid_text == nullptr && gid_text == nullptr) return std::nullopt;
  const auto uid = parse_id(uid_text);
  const auto gid = parse_id(gid_text);
  if (!uid || !gid) {
    throw Error(std::string("started as root with SUDO_UID=") + (uid_text ? uid_text : "") +
                " and SUDO_GID=" + (gid_text ? gid_text : "") +
                ", which name no user to run as. Run it through sudo as it sets them, "
                "or as root without them.");
  }
  // Tested after both values parsed, so SUDO_UID=0 beside a malformed SUDO_GID still throws.
  if (*uid == 0) return std::nullopt;
  return InvokingUser{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

void become(IdentitySys& identity, const InvokingUser& user) {
  // The first failure skips the later steps, and rc keeps its negated errno for the message.
  int rc = identity.setgroups(user.gid);
  if (rc == 0) rc = identity.setgid(user.gid);
  if (rc == 0) rc = identity.setuid(user.uid);
  if (rc < 0) {
    throw Error("cannot drop root to the user who ran sudo (uid " + std::to_string(user.uid) +
                ", gid " + std::to_string(user.gid) + "): " + std::strerror(-rc) +
                ". Run it as that user without sudo, with the user in the port's group "
                "(usually lp).");
  }
}

std::shared_ptr<HeldPorts> drop_root(const char* board_setting, IdentitySys& identity,
                                     const Machine& machine) {
  const std::optional<InvokingUser> user = invoking_user(identity);
  if (!user) return nullptr;
  std::shared_ptr<HeldPorts> held;
  // Must come before become, while the process is still root; if become throws, this reference to
  // the ports is released as the stack unwinds.
  if (const auto backend = real_backend(board_setting)) held = hold_ports(*backend, machine);
  become(identity, *user);
  return held;
}

std::shared_ptr<HeldPorts> drop_root(const char* board_setting) {
  const auto identity = make_identity_sys();
  return drop_root(board_setting, *identity, real_machine());
}

}  // namespace velnor::platform
