#pragma once
// Stand-ins for the kernel under the ppdev and direct backends: they record every call
// in a readable form and answer as a test sets them up.
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/direct.h"
#include "platform/linux_board.h"
#include "platform/ppdev.h"
#include "platform/sudo.h"
#include "tests/support/temp_dir.h"

namespace velnor::platform::testing {

inline std::string hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", v);
  return text;
}

class FakePpdev final : public PpdevSys {
 public:
  std::map<std::string, int> open_errors;  // path -> errno
  // When set, the effective uid: the devices open only while it is 0 (root), as
  // devices of mode 0600 do.
  std::function<uid_t()> euid;
  unsigned int modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
  int excl_error = 0;
  int claim_error = 0;
  bool claim_blocks = false;  // PPCLAIM waits until interrupted
  unsigned char read_value = 0;

  int open(const std::string& path) override {
    log("open " + path);
    if (auto it = open_errors.find(path); it != open_errors.end()) return -it->second;
    if (euid && euid() != 0) return -EACCES;
    return path == "/dev/parport1" ? 8 : 7;
  }
  void close(int fd) override { log("close " + std::to_string(fd)); }
  int ioctl(int, unsigned long request, void* arg) override {
    switch (request) {
      case PPGETMODES:
        log("PPGETMODES");
        *static_cast<unsigned int*>(arg) = modes;
        return 0;
      case PPEXCL: log("PPEXCL"); return -excl_error;
      case PPCLAIM: return claim();
      case PPRELEASE: log("PPRELEASE"); return 0;
      case PPWDATA: log("PPWDATA " + hex2(*static_cast<unsigned char*>(arg))); return 0;
      case PPWCONTROL: log("PPWCONTROL " + hex2(*static_cast<unsigned char*>(arg))); return 0;
      case PPDATADIR: log("PPDATADIR " + std::to_string(*static_cast<int*>(arg))); return 0;
      case PPRDATA:
        log("PPRDATA");
        *static_cast<unsigned char*>(arg) = read_value;
        return 0;
      default: log("ioctl " + std::to_string(request)); return -EINVAL;
    }
  }
  void interrupt(std::thread&) override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    woken_.notify_all();
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  int claim() {
    log("PPCLAIM");
    if (!claim_blocks) return -claim_error;
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [&] { return interrupted_; });
    interrupted_ = false;
    return -EINTR;
  }
  void log(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  std::condition_variable woken_;
  bool interrupted_ = false;
  std::vector<std::string> calls_;
};

class FakeDirect final : public DirectSys {
 public:
  uid_t own_euid = 0;
  // When set, the effective uid in place of own_euid; ioperm is refused unless it is 0
  // (root).
  std::function<uid_t()> euid;
  std::map<unsigned long, int> ioperm_errors;  // first port -> errno
  std::uint8_t read_value = 0;
  std::vector<std::string> calls;

  int ioperm(unsigned long from, unsigned long count) override {
    calls.push_back("ioperm " + hex2(static_cast<unsigned>(from)) + " " +
                    std::to_string(count));
    if (auto it = ioperm_errors.find(from); it != ioperm_errors.end()) return -it->second;
    if (geteuid() != 0) return -EPERM;
    return 0;
  }
  void outb(std::uint16_t address, std::uint8_t value) override {
    calls.push_back("outb " + hex2(address) + " " + hex2(value));
  }
  std::uint8_t inb(std::uint16_t address) override {
    calls.push_back("inb " + hex2(address));
    return read_value;
  }
  uid_t geteuid() override { return euid ? euid() : own_euid; }
};

// Who the program is, and the sudo variables it was started with.
class FakeIdentity final : public IdentitySys {
 public:
  uid_t euid = 0;
  std::map<std::string, std::string> env;
  std::map<std::string, int> errors;  // call name -> errno
  std::vector<std::string> calls;

  uid_t geteuid() override { return euid; }
  const char* getenv(const char* name) override {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  }
  int setgroups(gid_t gid) override { return call("setgroups", gid); }
  int setgid(gid_t gid) override { return call("setgid", gid); }
  int setuid(uid_t uid) override {
    const int rc = call("setuid", uid);
    if (rc == 0) euid = uid;
    return rc;
  }

 private:
  int call(const std::string& name, unsigned id) {
    calls.push_back(name + " " + std::to_string(id));
    auto it = errors.find(name);
    return it == errors.end() ? 0 : -it->second;
  }
};

// A throw-away tree in place of /dev, /sys and /proc: the kernel's list of ports, its
// modules, and the drivers and programs that hold a port.
class FakeSystem {
 public:
  // Open to every user, as the kernel's own are.
  FakeSystem() {
    namespace fs = std::filesystem;
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  }
  // /proc/sys/dev/parport/parportN/base-addr.
  void port(int n, const std::string& base_addr) const {
    const auto dir = parports() / ("parport" + std::to_string(n));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "base-addr") << base_addr;
  }
  // /dev/parportN, a plain file of the test's in place of the device.
  void device(int n) const {
    std::filesystem::create_directories(roots().dev);
    std::ofstream(roots().dev / ("parport" + std::to_string(n)));
  }
  // /sys/module/NAME: a module the kernel has loaded.
  void module(const std::string& name) const {
    std::filesystem::create_directories(roots().sys / "module" / name);
  }
  // /proc/devices, the kernel's list of its device drivers.
  void char_devices(const std::string& text) const {
    std::filesystem::create_directories(roots().proc);
    std::ofstream(roots().proc / "devices") << text;
  }
  // A driver registered on parportN: /proc/sys/dev/parport/parportN/devices/NAME.
  void registered(int n, const std::string& name) const {
    const auto devices = parports() / ("parport" + std::to_string(n)) / "devices";
    std::filesystem::create_directories(devices / name);
    std::ofstream(devices / "active") << "none\n";
  }
  // A process `name` that has `device` open: /proc/PID/comm and a link in /proc/PID/fd.
  void program(int pid, const std::string& name, const std::string& device) const {
    const auto dir = roots().proc / std::to_string(pid);
    std::filesystem::create_directories(dir / "fd");
    std::ofstream(dir / "comm") << name << "\n";
    std::filesystem::create_symlink("/dev/null", dir / "fd" / "0");
    std::filesystem::create_symlink(device, dir / "fd" / "3");
  }
  SystemRoots roots() const {
    return {root_.path() / "dev", root_.path() / "sys", root_.path() / "proc"};
  }
  std::filesystem::path parports() const { return roots().parports(); }

 private:
  test_support::TempDir root_;
};

// A machine of fakes: the kernel's tree at `roots`, the fake devices and port I/O, a
// virtual clock, and a claim that gives up at once.
inline Machine fake_machine(const SystemRoots& roots, std::shared_ptr<FakePpdev> ppdev,
                            std::shared_ptr<FakeDirect> direct,
                            std::shared_ptr<const HeldPorts> held = nullptr) {
  Machine m;
  m.roots = roots;
  m.ppdev = std::move(ppdev);
  m.direct = std::move(direct);
  m.clock = std::make_unique<VirtualClock>();
  m.claim_limit = std::chrono::milliseconds{0};
  m.held = std::move(held);
  return m;
}

}  // namespace velnor::platform::testing
