#include "console/keyboard.h"

#include <gtest/gtest.h>

namespace velnor::console {
namespace {

TEST(Keyboard, GetchSplitsKeysWithoutACharacterIntoTwoCodes) {
  ScriptedKeyboard keys;
  keys.type("a").press(scan::UP).type("\r");
  EXPECT_EQ(keys.getch(), 'a');
  EXPECT_EQ(keys.getch(), 0);
  EXPECT_EQ(keys.getch(), 72);
  EXPECT_EQ(keys.getch(), 13);
  EXPECT_THROW(keys.getch(), ScriptEnded);
}

TEST(Keyboard, BioskeyTakesTheWholeKeystroke) {
  ScriptedKeyboard keys;
  keys.press(scan::F1).type("x").press(scan::DOWN).press(scan::DEL);
  EXPECT_EQ(keys.bioskey(), (Keystroke{0, 59}));
  EXPECT_EQ(keys.bioskey(), (Keystroke{'x', 0}));
  // getch took the first code of Down: the whole-keystroke wait takes the rest of it.
  EXPECT_EQ(keys.getch(), 0);
  EXPECT_EQ(keys.bioskey(), (Keystroke{0, 80}));
  EXPECT_EQ(keys.bioskey(), (Keystroke{0, 83}));
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace velnor::console
