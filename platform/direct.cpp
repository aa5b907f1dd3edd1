#include "platform/direct.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"

#if defined(__x86_64__) || defined(__i386__)
#include <grp.h>
#include <sys/io.h>
#include <unistd.h>
#endif

namespace velnor::platform {
namespace {

constexpr std::uint16_t kEcrOffset = 0x402;
constexpr unsigned kRegisterCount = 3;  // data, status, control

std::string port_name(int lpt, std::uint16_t base) {
  return "LPT" + std::to_string(lpt + 1) + " (" + hex_address(base) + ")";
}

#if defined(__x86_64__) || defined(__i386__)
class LinuxDirectSys final : public DirectSys {
 public:
  int ioperm(unsigned long from, unsigned long count) override {
    return ::ioperm(from, count, 1) < 0 ? -errno : 0;
  }
  void outb(std::uint16_t address, std::uint8_t value) override { ::outb(value, address); }
  std::uint8_t inb(std::uint16_t address) override { return ::inb(address); }
  uid_t geteuid() override { return ::geteuid(); }
  const char* getenv(const char* name) override { return std::getenv(name); }
  int setgroups(gid_t gid) override { return ::setgroups(1, &gid) < 0 ? -errno : 0; }
  int setgid(gid_t gid) override { return ::setgid(gid) < 0 ? -errno : 0; }
  int setuid(uid_t uid) override { return ::setuid(uid) < 0 ? -errno : 0; }
};
#endif

// A SUDO_UID / SUDO_GID value: a plain decimal number, else nothing.
bool parse_id(const char* text, unsigned long& id) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  id = std::strtoul(text, &end, 10);
  return errno == 0 && *end == '\0' && text[0] != '-';
}

int grant(DirectSys& sys, ParportAddress port) {
  if (const int rc = sys.ioperm(port.base, kRegisterCount); rc < 0) return rc;
  if (port.ecr_block != 0) return sys.ioperm(port.ecr_block + 2UL, 1);
  return 0;
}

void drop_to_sudo_user(DirectSys& sys, const std::string& name) {
  if (sys.geteuid() != 0) return;
  unsigned long uid = 0, gid = 0;
  if (!parse_id(sys.getenv("SUDO_UID"), uid) || !parse_id(sys.getenv("SUDO_GID"), gid)) {
    return;
  }
  if (uid == 0) return;
  // Groups first, then the gid, then the uid: once the uid is gone the others can no
  // longer be changed. Staying root by halves would write root-owned files.
  const auto g = static_cast<gid_t>(gid);
  const auto u = static_cast<uid_t>(uid);
  int rc = sys.setgroups(g);
  if (rc == 0) rc = sys.setgid(g);
  if (rc == 0) rc = sys.setuid(u);
  if (rc < 0) {
    throw BoardError(name + ": cannot drop root to the user who ran sudo (uid " +
                     std::to_string(uid) + "): " + std::strerror(-rc) +
                     ". Use the ppdev backend instead (VELNOR_BOARD=ppdev).");
  }
}

}  // namespace

std::unique_ptr<DirectSys> make_direct_sys() {
#if defined(__x86_64__) || defined(__i386__)
  return std::make_unique<LinuxDirectSys>();
#else
  return nullptr;
#endif
}

std::string direct_not_built_message() {
  return "VELNOR_BOARD=direct: direct port access is not built on this architecture "
         "(x86 only). Use ppdev (VELNOR_BOARD=ppdev).";
}

std::array<bool, 2> grant_direct_access(DirectSys& sys, int lpt, const ParportAddress (&ports)[2]) {
  const ParportAddress wanted = ports[lpt];
  const std::string lpt_name = "LPT" + std::to_string(lpt + 1);
  if (wanted.base == 0) {
    throw BoardError(lpt_name + ": the kernel lists no such port (/proc/sys/dev/parport/"
                     "parport" + std::to_string(lpt) + "/base-addr). Load the parport_pc "
                     "module (sudo modprobe parport_pc) or choose another port.");
  }
  const std::string name = port_name(lpt, wanted.base);
  if (const int rc = grant(sys, wanted); rc < 0) {
    if (rc == -EPERM || rc == -EACCES) {
      throw BoardError(name + ": direct port access refused (it needs root with "
                       "CAP_SYS_RAWIO, and a locked-down kernel refuses it to root too). "
                       "Use ppdev instead: VELNOR_BOARD=ppdev, with your user in the "
                       "port's group (usually lp).");
    }
    throw BoardError(name + ": ioperm failed: " + std::strerror(-rc) +
                     ". Use ppdev instead: VELNOR_BOARD=ppdev.");
  }
  std::array<bool, 2> granted{};
  granted[static_cast<std::size_t>(lpt)] = true;
  for (int other = 0; other < 2; ++other) {
    if (other != lpt && ports[other].base != 0) {
      granted[static_cast<std::size_t>(other)] = grant(sys, ports[other]) == 0;
    }
  }
  drop_to_sudo_user(sys, name);
  return granted;
}

DirectPort::DirectPort(DirectSys& sys, int lpt, ParportAddress address)
    : sys_(sys), lpt_(lpt), address_(address) {}

void DirectPort::bad_address(std::uint16_t address, const char* access) const {
  throw BoardError(port_name(lpt_, address_.base) + ": " + access + " at " +
                   hex_address(address) + " is not a register of this port.");
}

void DirectPort::outb(std::uint16_t address, std::uint8_t value) {
  const unsigned offset = static_cast<unsigned>(address) - address_.base;
  if (address < address_.base) bad_address(address, "a write");
  if (offset < kRegisterCount) {
    sys_.outb(address, value);
  } else if (offset == kEcrOffset) {
    // The ECR is where the kernel found it, which is not base + 0x402 on many PCI
    // cards; with none listed, the address may belong to another device.
    if (address_.ecr_block != 0) {
      sys_.outb(static_cast<std::uint16_t>(address_.ecr_block + 2), value);
    }
  } else {
    bad_address(address, "a write");
  }
}

void DirectPort::outw(std::uint16_t address, std::uint16_t value) {
  outw_as_bytes(*this, address, value);
}

std::uint8_t DirectPort::inb(std::uint16_t address) {
  if (address != address_.base) bad_address(address, "a read");
  return sys_.inb(address);
}

}  // namespace velnor::platform
