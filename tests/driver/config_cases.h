#pragma once
// velnor.cfg contents and what the driver makes of them. The configuration tests run
// them; the configuration file's fuzz target starts from them.
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace velnor::driver::cases {

struct ConfigCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  PortChoice choice;                   // lpt1 and lpt2 set the port from the table
};

inline std::vector<ConfigCase> config_cases() {
  return {
      {"'2' and a line end", "2\n", PortChoice::lpt2},
      {"'1' then '2'", "12", PortChoice::lpt1},
      {"'1' alone", "1", PortChoice::lpt1},
      {"'2' then binary", std::string("2\0\xff\x1a", 4), PortChoice::lpt2},
      {"empty", "", PortChoice::none},
      {"another character", "3", PortChoice::none},
      {"a blank first", " 1", PortChoice::none},
      {"a NUL first", std::string("\0" "1", 2), PortChoice::none},
      {"a DOS end-of-file mark first", "\x1a" "1", PortChoice::none},
      {"a UTF-8 byte order mark first", "\xef\xbb\xbf" "1", PortChoice::none},
      {"a megabyte of '1'", std::string(1 << 20, '1'), PortChoice::lpt1},
      {"missing", std::nullopt, PortChoice::missing},
  };
}

}  // namespace velnor::driver::cases
