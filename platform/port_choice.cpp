/*
 * Turns a port name or the first byte of the configuration file into a port. determineport returns
 * a port given on the command line without opening the file; otherwise read_first fetches one
 * byte, which is compared with what config_character gives for each port. A file that cannot be
 * used comes back through missing() with its reason.
 */
#include "platform/port_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_kind.h"
#include "platform/ppdev.h"

namespace velnor::platform {

namespace {

PortChoice missing(std::string reason) {
  PortChoice choice;
  choice.config_missing = true;
  choice.missing_reason = std::move(reason);
  return choice;
}

// The first byte of the file open as `fd` into `first` (-1: the file is empty); or why
// it is no configuration file.
std::string read_first(int fd, int& first) {
  struct stat info {};
  // Asking the open descriptor rather than the path means that the file checked is the very one
  // read below.
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(info.st_mode)) return NotRegularFile::reason(info.st_mode);
  unsigned char byte = 0;
  ssize_t got;
  // A signal that arrives before the byte does is no failure, so the read is repeated.
  while ((got = ::read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (got < 0) return std::strerror(errno);
  first = got == 1 ? byte : -1;
  return {};
}

}  // namespace

std::string PortName::text() const {
  if (lpt) return lpt_name(*lpt);
  return ppdev_path(parport);
}

std::optional<PortName> parse_port_name(std::string_view text) {
  if (text == "1") return PortName{Lpt::lpt1};
  if (text == "2") return PortName{Lpt::lpt2};
  constexpr std::string_view device = "/dev/parport";
  if (!text.starts_with(device)) return std::nullopt;
  const std::string_view digits = text.substr(device.size());
  // Three digits at most keep the number within 999, so the sum below cannot overflow. "0" passes,
  // while "00" and "02" are refused.
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  int number = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  return PortName{std::nullopt, number};
}

PortChoice determineport(const PortSettings& settings) {
  if (settings.given) {
    PortChoice choice;
    choice.given = settings.given;
    choice.lpt = settings.given->lpt;
    return choice;
  }
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here before read_first could
  // refuse it.
  const int cfgfile = ::open(settings.config.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // An absent file is marked missing with an empty reason; other failures carry the system's text.
  if (cfgfile < 0) return missing(errno == ENOENT ? std::string() : std::strerror(errno));
  int printer = -1;
  std::string reason = read_first(cfgfile, printer);
  ::close(cfgfile);
  if (!reason.empty()) return missing(std::move(reason));
  PortChoice choice;
  // The -1 of an empty file matches neither character, so lpt stays unset.
  for (const Lpt lpt : {Lpt::lpt1, Lpt::lpt2})
    if (printer == config_character(lpt)) choice.lpt = lpt;
  return choice;
}

char config_character(Lpt lpt) { return lpt == Lpt::lpt2 ? '2' : '1'; }

}  // namespace velnor::platform
