#pragma once
// Waiting, without a timed wait, until a child process sits in a given system call, so
// a test can send it a signal just there.
#include <sched.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace velnor::test_support {

// Until `pid` is blocked in system call `number` (SYS_openat, SYS_read ...), as /proc
// tells; false when it ends (or is gone) first. It yields meanwhile.
inline bool wait_blocked_in(pid_t pid, long number) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  for (;;) {
    // "running", or the number of the call it waits in and its arguments.
    std::ifstream syscall(proc + "syscall");
    long current = -1;
    if (syscall >> current && current == number) return true;
    std::ifstream stat(proc + "stat");
    std::string id, name, state;
    if (!(stat >> id >> name >> state) || state == "Z") return false;
    ::sched_yield();
  }
}

}  // namespace velnor::test_support
