#pragma once
// The HEX reader's documented example for ostrel's tests, and the image ostrel makes of it.
#include <string>

#include "tests/image/hex_cases.h"

namespace velnor::ostrel::testing {

inline const std::string worked_hex = image::cases::worked_text("\r\n");
inline const std::string worked_bin{
    "\x02\x00\x10\x00\x00\x00\x00\x00\xFE\x00\x00\x00\x00\x00\x00\x00\x75\x90\xAA\x80\xFE", 21};

}  // namespace velnor::ostrel::testing
