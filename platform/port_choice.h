#pragma once
// The printer port a programming front end uses, and the configuration file that names
// it: velnor.cfg in the current directory, one character, '1' for LPT1 or '2' for LPT2.
// velnor's SELECT PORT writes it; velnor and quillet read it at start. Each front end
// says what it found in its own way; the choice itself is made here, for all of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/board.h"

namespace velnor::platform {

inline constexpr const char* config_file_name = "velnor.cfg";

// A port as a command line names it: LPT1 or LPT2 (opened as the board's backend opens
// them), or the kernel's port N by its ppdev device /dev/parportN.
struct PortName {
  std::optional<Lpt> lpt;
  int parport = -1;  // N of /dev/parportN; -1 when `lpt` names the port

  // "LPT1", "/dev/parport2".
  std::string text() const;
};

// "1", "2" or "/dev/parportN" (N a decimal number below 1000, no sign, no padding);
// nothing for anything else.
std::optional<PortName> parse_port_name(std::string_view text);

// Where the choice is looked for. A front end that takes the port on its command line
// carries it here too, ahead of the file.
struct PortSettings {
  PortSettings() = default;
  PortSettings(std::filesystem::path config_file, std::optional<PortName> given_port = {})
      : config(std::move(config_file)), given(std::move(given_port)) {}

  std::filesystem::path config = config_file_name;
  std::optional<PortName> given;
};

struct PortChoice {
  bool config_missing = false;  // the configuration file could not be opened
  // Why a configuration file that is there could not be used (the system's reason, or
  // "It is not a regular file"), for the front end to say; empty when there is none.
  std::string missing_reason;
  std::optional<Lpt> lpt;       // the port named; none when the file names none
  // The port given on the command line: the file was not read.
  std::optional<PortName> given;
};

// The port given, or else the configuration file's first character: '1' names LPT1,
// '2' LPT2; anything else, and an empty file, names none. Whatever follows is ignored.
// Touches no port: the front end takes the named port's base from its board's port
// table. Only a regular file is read, opened without waiting: a pipe or a device of that
// name, like one that cannot be opened, is no configuration file, with its reason.
PortChoice determineport(const PortSettings& settings = {});

// What the configuration file holds to name `lpt`.
char config_character(Lpt lpt);

}  // namespace velnor::platform
