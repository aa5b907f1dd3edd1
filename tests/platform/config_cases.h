#pragma once
// velnor.cfg contents and the port they name. The port choice's tests run them; the
// configuration file's fuzz target starts from them.
#include <optional>
#include <string>
#include <vector>

#include "platform/board.h"

namespace velnor::platform::cases {

struct ConfigCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  std::optional<Lpt> lpt;              // the port named
};

inline std::vector<ConfigCase> config_cases() {
  return {
      {"'2' and a line end", "2\n", Lpt::lpt2},
      {"'1' then '2'", "12", Lpt::lpt1},
      {"'1' alone", "1", Lpt::lpt1},
      {"'2' then binary", std::string("2\0\xff\x1a", 4), Lpt::lpt2},
      {"empty", "", std::nullopt},
      {"another character", "3", std::nullopt},
      {"a blank first", " 1", std::nullopt},
      {"a NUL first", std::string("\0" "1", 2), std::nullopt},
      {"a DOS end-of-file mark first", "\x1a" "1", std::nullopt},
      {"a UTF-8 byte order mark first", "\xef\xbb\xbf" "1", std::nullopt},
      {"a megabyte of '1'", std::string(1 << 20, '1'), Lpt::lpt1},
      {"missing", std::nullopt, std::nullopt},
  };
}

}  // namespace velnor::platform::cases
