#pragma once
// What a parallel port that cannot be had calls for, told from what the kernel shows of
// the machine: the ports it lists, whether ppdev is loaded, the device's group, and what
// holds a port (a driver registered on it, a program that has its device open). This is
// the one wording of those faults, for every program and every board on a real port.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velnor::platform {

// Where the kernel shows the machine; tests put a tree of their own in place of each.
struct SystemRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys = "/sys";
  std::filesystem::path proc = "/proc";

  // The kernel's list of parallel ports, /proc/sys/dev/parport.
  std::filesystem::path parports() const { return proc / "sys/dev/parport"; }
};

// The numbers N of the ports the kernel lists (parportN with an I/O base), in order.
std::vector<int> listed_parports(const SystemRoots& roots);

// What a failed open of the port's device says, from its errno: the ppdev module not
// loaded, a device udev did not make, a device the user may not open (its group named,
// and how to join it), or the system's reason. Starts with the port's name.
std::string ppdev_open_failure(const SystemRoots& roots, int number, int error);

// What holds the port when the kernel refuses to let this program register on it
// (PPCLAIM after PPEXCL gives ENXIO or EBUSY): the programs that have its device open,
// by name and pid, else the driver registered on it (the printer driver lp, by name),
// and what frees it. Without the port's name.
std::string port_held(const SystemRoots& roots, int number);

// A claim that waited `waited` for another program to let the port go: which program,
// where /proc says. Without the port's name.
std::string port_in_use(const SystemRoots& roots, int number, std::chrono::milliseconds waited);

// Said after a port the machine does not have: the ports the kernel lists instead, or,
// when it lists none, how a port is made to appear and how to try without a board.
std::string unlisted_port_advice(const SystemRoots& roots);

// "minicom (pid 1234)" for each other process with /dev/parportN open; a process this
// user may not look into is not seen.
std::vector<std::string> programs_holding(const SystemRoots& roots, int number);

}  // namespace velnor::platform
