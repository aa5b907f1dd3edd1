#pragma once
// The printer port a programming front end uses, and the configuration file that names
// it: velnor.cfg in the current directory, one character, '1' for LPT1 or '2' for LPT2.
// velnor's SELECT PORT writes it; velnor and quillet read it at start. Each front end
// says what it found in its own way; the choice itself is made here, for all of them.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/board.h"

namespace velnor::platform {

inline constexpr const char* CONFIG_FILE_NAME = "velnor.cfg";

// Where the choice is looked for. A front end that takes the port on its command line
// carries it here too, ahead of the file.
struct PortSettings {
  std::filesystem::path config = CONFIG_FILE_NAME;
};

struct PortChoice {
  bool config_missing = false;  // the configuration file could not be opened
  // Why a configuration file that is there could not be used (the system's reason, or
  // "It is not a regular file"), for the front end to say; empty when there is none.
  std::string missing_reason;
  std::optional<Lpt> lpt;       // the port named; none when the file names none
};

// Reads the configuration file's first character: '1' names LPT1, '2' LPT2; anything
// else, and an empty file, names none. Whatever follows is ignored. Touches no port:
// the front end takes the named port's base from its board's port table. Only a regular
// file is read, opened without waiting: a pipe or a device of that name, like one that
// cannot be opened, is no configuration file, with its reason.
PortChoice determineport(const PortSettings& settings = {});

// What the configuration file holds to name `lpt`.
char config_character(Lpt lpt);

}  // namespace velnor::platform
