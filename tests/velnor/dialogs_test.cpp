#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "velnor/kit.h"

namespace velnor::ui {
namespace {

using console::Screen;
using console::ScriptedKeyboard;
namespace scan = console::scan;

// An entry has 15 characters. The menu puts three columns in front of it, which gives the 18
// columns that row_text cuts out.
const char ports[2][17] = {"LPT1:          ", "LPT2:          "};
const char items[4][17] = {"ONE            ", "TWO            ", "THREE          ",
                           "FOUR           "};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    kit.determinevideo();
    // The window takes its heading and interior colours from the attribute in force, so this has
    // to be set before setwindow, and determinevideo has to choose the palette before that.
    screen.textattr(kit.palette().att8);
    kit.setwindow(20, 5, 60, 12, 0, "Window", kit.palette().att2);
  }
  // Window row `row` (from 1) as text, and the attribute of its first cell.
  std::string row_text(int row) const { return screen.row_text(4 + row).substr(20, 18); }
  int row_attribute(int row) const { return screen.cell(20, 4 + row).attr; }
  // Gives the window row that carries the bar, or 0 when none does. The frame at rows 5 and 12
  // leaves six rows inside.
  int bar_row() const {
    for (int row = 1; row <= 6; ++row)
      if (row_attribute(row) == kit.palette().att3) return row;
    return 0;
  }

  Screen screen;
  ScriptedKeyboard keys;
  // The kit is built on the two objects above and must be declared after them. Assigning a new
  // Screen or keyboard replaces their contents and leaves the kit tied to the same objects.
  Kit kit{screen, keys};
};

TEST_F(Dialogs, MenuShowsTheEntriesAndMovesTheBar) {
  const Palette& p = kit.palette();
  keys.press(scan::DOWN);
  // With one arrow and no Enter the script runs out inside the menu, so the checks see it open,
  // with the bar on the second entry and the cursor hidden.
  EXPECT_THROW(kit.menu(0, 2, static_cast<char>(p.att6), static_cast<char>(p.att3), ports),
               console::ScriptEnded);
  EXPECT_EQ(row_text(2), "   LPT1:          ");
  EXPECT_EQ(row_text(3), "   LPT2:          ");
  for (int column = 20; column < 38; ++column) {
    EXPECT_EQ(screen.cell(column, 6).attr, p.att6);
    EXPECT_EQ(screen.cell(column, 7).attr, p.att3);
  }
  EXPECT_EQ(screen.cell(38, 6).attr, p.att8 & 0xF7);  // the interior beside the entry
  EXPECT_FALSE(screen.cursor_visible());

  screen = Screen{};
  SetUp();
  keys.press(scan::DOWN).press(scan::DOWN).type("\r");
  // The second DOWN finds the bar on the last entry and changes nothing, so Enter returns 1. Entry
  // 0 is on window row 2, which puts the bar on row 3.
  EXPECT_EQ(kit.menu(0, 2, static_cast<char>(p.att6), static_cast<char>(p.att3), ports), 1);
  EXPECT_EQ(bar_row(), 3);
  EXPECT_TRUE(screen.cursor_visible());
  EXPECT_EQ(screen.attribute(), p.att6);
  EXPECT_EQ(screen.wherex(), 19);
  EXPECT_EQ(screen.wherey(), 3);
}

TEST_F(Dialogs, MenuKeepsToItsEntriesAndTakesOnlyEnter) {
  struct Case {
    const char* name;
    int current, num;
    std::vector<int> codes;
    int result;
  };
  const int up = scan::UP, down = scan::DOWN;
  // Codes are taken one at a time: P moves down and H up, with or without a 0 before them. Three P
  // and one H from entry 0 give 3 and then 2. In the last case a lone 0 comes right before Enter,
  // which must still count as Enter.
  const std::vector<Case> cases{
      {"starts on the last entry", 3, 4, {}, 3},
      {"down on the last entry", 3, 4, {0, down}, 3},
      {"up from the last entry", 3, 4, {0, up}, 2},
      {"up on the first entry", 0, 4, {0, up, 0, up}, 0},
      {"a single entry", 0, 1, {0, down, 0, up}, 0},
      {"capital P and H", 0, 4, {'P', 'P', 'P', 'H'}, 2},
      {"lower-case p and h", 1, 4, {'p', 'h', 'p'}, 1},
      {"other keys", 1, 4, {0, scan::LEFT, 0, scan::RIGHT, 27, ' ', '\n', 0, scan::F1, 0}, 1},
  };
  const Palette& p = kit.palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen = Screen{};
    SetUp();
    for (const int code : c.codes) keys.code(static_cast<std::uint8_t>(code));
    keys.type("\r").type("left over");
    EXPECT_EQ(kit.menu(c.current, c.num, static_cast<char>(p.att1), static_cast<char>(p.att3),
                       items),
              c.result);
    EXPECT_EQ(bar_row(), 2 + c.result);
    // The keys queued after Enter are left unread, so the keyboard is replaced before they can
    // reach the next case.
    keys = ScriptedKeyboard{};
  }
}

TEST_F(Dialogs, YesnoEchoesTheKeyAsTypedAndDropsOthers) {
  for (const char answer : {'y', 'Y', 'n', 'N'}) {
    SCOPED_TRACE(answer);
    screen = Screen{};
    SetUp();
    // The arrow, x, Enter and Ctrl-G must be dropped without an echo or a bell. The y at the end
    // comes after the answer and must not replace it.
    keys.press(scan::DOWN).type("x\r\a").code(static_cast<std::uint8_t>(answer)).type("y");
    EXPECT_EQ(kit.yesno(), answer);
    EXPECT_EQ(row_text(1), std::string(1, answer) + std::string(17, ' '));
    EXPECT_EQ(screen.wherex(), 2);
    EXPECT_EQ(screen.bells(), 0u);
    keys = ScriptedKeyboard{};
  }
}

TEST_F(Dialogs, GetstringEditsAsTheKeysSay) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    std::string stored;  // up to and without the terminator
    std::string shown;   // window row 1
    int end_x;
    unsigned bells;
  };
  // An arrow is not treated as a key of its own: its 0 and its second code, K for LEFT, are both
  // stored. Ctrl-G is stored too, but it rings instead of taking a column, so three stored
  // characters show as two.
  const std::vector<Case> cases{
      {"enter first", {13}, "", "", 1, 0},
      {"backspace first", {8, 13}, "", "", 1, 0},
      {"A B backspace C", {'A', 'B', 8, 'C', 13}, "AC", "AC", 3, 0},
      {"an arrow", {0, scan::LEFT, 13}, std::string("\0K", 2), std::string("\0K", 2), 3, 0},
      {"control codes", {9, 27, 13}, "\t\x1B", "\t\x1B", 3, 0},
      {"ctrl-g rings", {'a', 7, 'b', 13}, "a\ab", "ab", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen = Screen{};
    SetUp();
    const Screen before = screen;
    for (const int code : c.codes) keys.code(static_cast<std::uint8_t>(code));
    std::array<char, 201> name;
    name.fill('#');
    kit.getstring(name);
    // The length is given because a stored 0 would end a C string early. The fill of # shows that
    // the terminator after it was really written.
    EXPECT_EQ(std::string(name.data(), c.stored.size()), c.stored);
    EXPECT_EQ(name[c.stored.size()], '\0');
    EXPECT_EQ(row_text(1), c.shown + std::string(18 - c.shown.size(), ' '));
    EXPECT_EQ(screen.wherex(), c.end_x);
    EXPECT_EQ(screen.bells(), c.bells);
    if (c.stored.empty()) {
      EXPECT_EQ(screen, before);
    }
    EXPECT_TRUE(keys.empty());
  }
}

TEST_F(Dialogs, GetstringBackspaceAtTheEdgeAfterAWrapKeepsItsRow) {
  kit.setwindow(1, 1, 12, 6, 0, "", 0x07);  // ten columns inside
  keys.type("0123456789X\b\b\r");
  std::array<char, 201> name{};
  kit.getstring(name);
  EXPECT_STREQ(name.data(), "012345678");
  EXPECT_EQ(screen.row_text(1).substr(1, 10), "0123456789");
  EXPECT_EQ(screen.row_text(2).substr(1, 10), std::string(10, ' '));
  EXPECT_EQ(screen.wherex(), 1);
  EXPECT_EQ(screen.wherey(), 2);
}

TEST_F(Dialogs, GetstringEndsAtOnceAfter200Characters) {
  kit.setwindow(1, 1, 80, 25, 0, "", 0x07);
  keys.type(std::string(199, 'a') + "bXYZ");
  std::array<char, 201> name{};
  kit.getstring(name);
  // The 200th character ends the input without an Enter, and XYZ stays in the queue. The interior
  // is 78 columns wide, and 200 is two full rows plus 44.
  EXPECT_EQ(std::string(name.data()), std::string(199, 'a') + "b");
  EXPECT_EQ(screen.cell(44, 3).ch, 'b');  // 200th character: row 3 of the interior, column 44
  keys.type("\r");
  EXPECT_EQ(keys.getch(), 'X');
}

TEST_F(Dialogs, GetstringKeepsWithinACallersArray) {
  char name[20];
  std::memset(name, '#', sizeof name);
  keys.type(std::string(25, 'a') + "\r");
  kit.getstring(name);
  // The limit comes from the size of the array: 19 characters and the terminator fill the 20
  // places.
  EXPECT_EQ(std::string(name), std::string(19, 'a'));
}

TEST_F(Dialogs, GetstringStoresNoMoreThanTheCallersLimit) {
  std::array<char, 8> buffer;
  buffer.fill('#');
  keys.type("ABCDEFG\b\bXYZ\r");
  kit.getstring(std::span<char>(buffer.data(), 6));
  // Six places hold five characters and the terminator. ABCDE is stored, F and G are dropped, two
  // backspaces leave ABC, X and Y fit again and Z is dropped. Below the limit of 200 a full buffer
  // does not end the input; Enter does.
  EXPECT_STREQ(buffer.data(), "ABCXY");
  EXPECT_EQ(buffer[6], '#');
  EXPECT_EQ(buffer[7], '#');
  EXPECT_EQ(row_text(1), "ABCXY" + std::string(13, ' '));
  EXPECT_EQ(screen.wherex(), 6);
  EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace velnor::ui
