/*
 * Finds out why a port cannot be had from the trees under SystemRoots and words the advice.
 * ppdev_open_failure goes by the errno of a failed open, while port_held and port_in_use first
 * look through /proc for programs with the device open. port_held then falls back on the drivers
 * registered on the port. A folder that cannot be opened counts as empty, so the message becomes
 * more general instead of failing.
 */
#include "platform/port_faults.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/listed.h"
#include "platform/port_table.h"
#include "platform/ppdev.h"

namespace velnor::platform {
namespace {

namespace fs = std::filesystem;

// The number of a name that is `prefix` then digits only ("parport2", "1234").
int numbered(const std::string& name, std::string_view prefix) {
  // At most nine digits are let through, so the largest value, 999999999, fits an int and stoi
  // cannot overflow. A bare prefix such as "parport" gives -1.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 ||
      !name.starts_with(prefix))
    return -1;
  const auto digits = std::string_view(name).substr(prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoi(std::string(digits));
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code unread;
  // With the error code passed, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, unread))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting keeps the messages the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives an empty string when the file cannot be opened, which programs_holding relies on for a
// process that has just ended.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Loaded as a module (/sys/module/ppdev) or built in, which /proc/devices shows as the
// character device "ppdev".
bool ppdev_loaded(const SystemRoots& roots) {
  std::error_code unread;
  if (fs::exists(roots.sys / "module/ppdev", unread)) return true;
  std::ifstream devices(roots.proc / "devices");
  for (std::string line; std::getline(devices, line);) {
    std::istringstream words(line);
    std::string major;
    std::string name;
    // The second word is the driver's name, as in "99 ppdev". A heading such as "Character
    // devices:" also splits into two words, but its second does not match.
    if (words >> major >> name && name == "ppdev") return true;
  }
  return false;
}

// The group of the port's device, "lp" where it cannot be told.
std::string device_group(const SystemRoots& roots, int number) {
  struct stat st {};
  const fs::path device = roots.dev / ("parport" + std::to_string(number));
  if (::stat(device.c_str(), &st) != 0) return "lp";
  if (const struct group* named = ::getgrgid(st.st_gid); named != nullptr)
    return named->gr_name;
  // A group id without a name is given as its number.
  return std::to_string(st.st_gid);
}

// The kernel's names of the drivers registered on the port, from
// /proc/sys/dev/parport/parportN/devices (which also holds the file "active").
std::vector<std::string> registered_drivers(const SystemRoots& roots, int number) {
  std::vector<std::string> names =
      entries(roots.parports() / ("parport" + std::to_string(number)) / "devices");
  std::erase(names, "active");
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  // Three names come out as "a, b and c", two as "a and b".
  return listed(names, [](const std::string& name) { return name; }, " and ");
}

std::string fuser_advice(int number) {
  return "sudo fuser -v " + ppdev_path(number) + " names it";
}

}  // namespace

std::vector<int> listed_parports(const SystemRoots& roots) {
  std::vector<int> numbers;
  for (const std::string& name : entries(roots.parports())) {
    const int number = numbered(name, "parport");
    // An entry whose base is 0 is left out, so callers can take an empty result to mean that no
    // port is usable.
    if (number >= 0 && read_parport(roots.parports(), number).base != 0) numbers.push_back(number);
  }
  // The entries were sorted as text, which puts parport10 before parport2; this puts 2 before 10.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<std::string> programs_holding(const SystemRoots& roots, int number) {
  const std::string device = ppdev_path(number);
  // This process may have the device open itself and must not be reported as the other program.
  const int own = static_cast<int>(::getpid());
  std::vector<int> pids;
  for (const std::string& name : entries(roots.proc)) {
    // With an empty prefix just the all-digit names pass, which in /proc are the processes; "sys"
    // gives -1.
    const int pid = numbered(name, "");
    if (pid < 0 || pid == own) continue;
    std::error_code unread;
    for (const auto& fd : fs::directory_iterator(roots.proc / name / "fd", unread)) {
      std::error_code no_link;
      // Each entry in fd is a link to the open file, so a link that reads as the device's path
      // marks a holder. An unreadable link gives an empty path and matches nothing.
      if (fs::read_symlink(fd.path(), no_link).string() == device) {
        pids.push_back(pid);
        // One match is enough: a program with the device open twice is named once.
        break;
      }
    }
  }
  // Sorted as numbers, since the text order of the folder names would put 1000 before 999.
  std::sort(pids.begin(), pids.end());
  std::vector<std::string> programs;
  for (const int pid : pids) {
    const std::string name = first_line(roots.proc / std::to_string(pid) / "comm");
    programs.push_back((name.empty() ? "a program" : name) + " (pid " + std::to_string(pid) +
                       ")");
  }
  return programs;
}

std::string ppdev_open_failure(const SystemRoots& roots, int number, int error) {
  const std::string name = ppdev_name(number);
  const std::string device = ppdev_path(number);
  // Expects a positive errno; a caller holding a negated one must turn it round first.
  if (error == EACCES || error == EPERM) {
    const std::string group = device_group(roots, number);
    return name + ": permission denied: " + device + " belongs to the group " + group +
           ". Add your user to it (sudo usermod -aG " + group +
           " $USER), then log in again: a group joined counts from the next login.";
  }
  if (error == ENOENT || error == ENODEV || error == ENXIO) {
    // The module is checked before the error codes are told apart, because without ppdev loaded
    // the advice is the same for all three.
    if (!ppdev_loaded(roots)) {
      return name + ": the ppdev module is not loaded, so the port has no device. Load it "
                    "(sudo modprobe ppdev; to load it at every boot, add ppdev to "
                    "/etc/modules), then try again.";
    }
    if (error == ENOENT) {
      return name + ": ppdev is loaded, but there is no " + device + ": udev made no device "
                    "for the port. Reload the module (sudo modprobe -r ppdev && sudo modprobe "
                    "ppdev), then try again.";
    }
    // Reached for ENODEV and ENXIO, where the device file exists but the open found nothing behind
    // it.
    return name + ": " + device + " has no port behind it (" + std::strerror(error) +
           "). Check that the kernel lists the port in " + roots.parports().string() + ".";
  }
  return name + ": cannot open: " + std::strerror(error) + ".";
}

std::string port_held(const SystemRoots& roots, int number) {
  // Programs come first as the most precise answer: a name and pid tell the user what to close,
  // while a program using ppdev would otherwise show just as a driver.
  if (const auto programs = programs_holding(roots, number); !programs.empty()) {
    return "the port is held by another program: " + joined(programs) +
           ". Close it, then try again.";
  }
  const std::vector<std::string> drivers = registered_drivers(roots, number);
  if (std::find(drivers.begin(), drivers.end(), "lp") != drivers.end()) {
    return "the port is held by the printer driver lp. Free it (sudo modprobe -r lp; to keep "
           "it from loading, put the line \"blacklist lp\" in a file of /etc/modprobe.d/), "
           "then try again.";
  }
  // Matched by prefix, so a registered name with something after "ppdev" counts too. As
  // programs_holding found nobody, the holder is one whose open files this user could not see.
  const bool through_ppdev = std::any_of(drivers.begin(), drivers.end(), [](const auto& d) {
    return d.starts_with("ppdev");
  });
  if (through_ppdev) {
    return "the port is held by another program through ppdev, one this user may not see (" +
           fuser_advice(number) + "). Close it, then try again.";
  }
  // What is left is neither lp nor ppdev, so the drivers are named as the kernel lists them.
  if (!drivers.empty()) {
    return "the port is held by the kernel's " + joined(drivers) +
           " driver. Unload it (sudo modprobe -r with its module), then try again.";
  }
  // Neither a program nor a driver was found, so both possibilities are offered with a way to
  // check each.
  return "the port is held by another driver (usually the printer driver lp: sudo modprobe "
         "-r lp frees it) or program (" + fuser_advice(number) + "). Free it, then try again.";
}

std::string port_in_use(const SystemRoots& roots, int number, std::chrono::milliseconds waited) {
  const auto programs = programs_holding(roots, number);
  // With no program found, the text gives the fuser command in brackets; otherwise it names the
  // holders after a colon.
  const std::string which = programs.empty() ? " (" + fuser_advice(number) + ")"
                                             : ": " + joined(programs);
  return "another program is using the port" + which + "; gave up after " +
         std::to_string(waited.count()) + " ms. Close it, then try again.";
}

std::string unlisted_port_advice(const SystemRoots& roots) {
  const std::vector<int> numbers = listed_parports(roots);
  if (numbers.empty()) {
    return "The kernel lists no parallel port at all (nothing in " + roots.parports().string() +
           "): where the machine has one, enable it in the BIOS set-up and load its driver "
           "(sudo modprobe parport_pc). To try the programs without a board, use the "
           "simulated one: VELNOR_BOARD=sim.";
  }
  // One port gives a single name, and several are joined with "and" before the last, in rising
  // order.
  return "The kernel lists " + listed(numbers, [](int n) { return ppdev_name(n); }, " and ") +
         ".";
}

}  // namespace velnor::platform
