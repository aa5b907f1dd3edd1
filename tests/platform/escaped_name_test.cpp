// File names in messages, as ls -b shows them.
#include "platform/escaped_name.h"

#include <gtest/gtest.h>

namespace velnor::platform {
namespace {

TEST(EscapedName, ControlsAndStrayBytesAreEscapedLettersStay) {
  struct Case {
    std::string name;
    const char* shown;
  };
  const Case cases[] = {
      {"blink.hex", "blink.hex"},
      {"my image.bin", "my image.bin"},
      {"café–ü.hex", "café–ü.hex"},
      {"a\\b", "a\\\\b"},
      {"two\nlines\r\t.hex", "two\\nlines\\r\\t.hex"},
      {"\x1b]0;owned\a.hex", "\\033]0;owned\\a.hex"},
      {"del\x7f", "del\\177"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\xc2\x9b" "31m", "\\302\\23331m"},  // the C1 CSI, an escape to many terminals
      {"latin1-\xe9.hex", "latin1-\\351.hex"},
      {"cut\xe2\x82", "cut\\342\\202"},
      {"overlong\xc0\xaf", "overlong\\300\\257"},
      {"surrogate\xed\xa0\x80", "surrogate\\355\\240\\200"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped_name(c.name), c.shown) << c.shown;
}

}  // namespace
}  // namespace velnor::platform
