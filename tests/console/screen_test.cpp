/*
 * Checks where Screen puts text, how it moves the cursor and when it scrolls, through both its
 * window-relative console calls and its BIOS-style calls. The WindowOutput tests share a patterned
 * window and a snapshot taken before any output, so that a change outside the window shows; the
 * other tests build a Screen of their own. Two ways of counting meet here: window, gotoxy, gettext
 * and puttext count from 1, column first, while cell and the BIOS calls count from 0, and
 * bios_set_cursor takes the row first. Copies of a Screen serve as the expected state.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace velnor::console {
namespace {

// A 10 x 5 window at screen columns 11-20, rows 6-10, each row filled with its own letter
// so that every move and every scroll shows in the cells.
class WindowOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.window(11, 6, 20, 10);
    // The BIOS calls fill the rows because they neither move the cursor nor scroll; ten letters
    // sent through cputs would wrap, and on the bottom row scroll the pattern away.
    for (int row = 0; row < 5; ++row) {
      screen.bios_set_cursor(5 + row, 10);
      screen.bios_write(static_cast<std::uint8_t>('a' + row), 0x07, 10);
    }
    // The snapshot comes before the attribute changes, so a test that restores it must set 0x2F
    // again.
    before = screen;
    screen.textattr(0x2F);
  }

  std::vector<std::string> rows() const {
    std::vector<std::string> text;
    for (int row = 5; row < 10; ++row) text.push_back(screen.row_text(row).substr(10, 10));
    return text;
  }

  // No cell outside the window changed.
  void expect_outside_unchanged() const {
    for (int row = 0; row < Screen::height; ++row)
      for (int column = 0; column < Screen::width; ++column) {
        // The window's edges counted from 0: columns 11-20 become 10-19 and rows 6-10 become 5-9.
        if (row >= 5 && row <= 9 && column >= 10 && column <= 19) continue;
        ASSERT_EQ(screen.cell(column, row), before.cell(column, row)) << column << "," << row;
      }
  }

  Screen screen;
  Screen before;
};

// One run of cputs: the start and end cursor places count from 1 within the window, and rows holds
// the window's whole text afterwards.
struct OutputCase {
  const char* name;
  int x, y;
  std::string text;
  std::vector<std::string> rows;
  int end_x, end_y;
  unsigned bells;
  bool bottom_row_cleared;  // the bottom row is new, in the current attribute
};

TEST_F(WindowOutput, FollowsTheOutputRules) {
  const std::vector<std::string> start{"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "dddddddddd",
                                       "eeeeeeeeee"};
  // Wrapping happens as soon as the last column is filled. XYZ from column 9 of row 2 puts X and Y
  // in columns 9 and 10, then Z over the first c of row 3, and ends at 2,3. The strings with an
  // embedded NUL give their length, or they would stop short at it.
  const std::vector<OutputCase> cases{
      {"bell", 3, 2, "\a", start, 3, 2, 1, false},
      {"backspace erases nothing", 3, 2, "\b", start, 2, 2, 0, false},
      {"backspace stops at the left edge", 1, 2, "\b\b", start, 1, 2, 0, false},
      {"line feed keeps the column", 3, 2, "\n", start, 3, 3, 0, false},
      {"return", 3, 2, "\r", start, 1, 2, 0, false},
      {"control codes as glyphs", 3, 2, std::string("X\t\v\f\0", 5),
       {"aaaaaaaaaa", std::string("bbX\t\v\f\0bbb", 10), "cccccccccc", "dddddddddd", "eeeeeeeeee"}, 8, 2, 0,
       false},
      {"wrap past the right edge", 9, 2, "XYZ",
       {"aaaaaaaaaa", "bbbbbbbbXY", "Zccccccccc", "dddddddddd", "eeeeeeeeee"}, 2, 3, 0, false},
      {"line feed on the bottom row scrolls", 3, 5, "\nQ",
       {"bbbbbbbbbb", "cccccccccc", "dddddddddd", "eeeeeeeeee", "  Q       "}, 4, 5, 0, true},
      {"wrap on the bottom row scrolls", 10, 5, "XY",
       {"bbbbbbbbbb", "cccccccccc", "dddddddddd", "eeeeeeeeeX", "Y         "}, 2, 5, 0, true},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Restoring the snapshot also takes back the bell count, so the case after the bell can expect
    // 0.
    screen = before;
    screen.textattr(0x2F);
    screen.gotoxy(c.x, c.y);
    screen.cputs(c.text);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(screen.wherex(), c.end_x);
    EXPECT_EQ(screen.wherey(), c.end_y);
    EXPECT_EQ(screen.bells(), c.bells);
    if (c.bottom_row_cleared) {
      for (int column = 10; column < 20; ++column) EXPECT_EQ(screen.cell(column, 9).attr, 0x2F);
    }
    expect_outside_unchanged();
  }
}

// Place 4,3 in the window is column 11 + 3 = 14 and row 6 + 2 = 8 on the screen, which is cell
// 13,7 counted from 0. The third cell shows that the attribute stops with the text.
TEST_F(WindowOutput, WrittenGlyphsTakeTheCurrentAttribute) {
  screen.gotoxy(4, 3);
  screen.cprintf("%d", 42);
  EXPECT_EQ(screen.cell(13, 7), (Cell{'4', 0x2F}));
  EXPECT_EQ(screen.cell(14, 7), (Cell{'2', 0x2F}));
  EXPECT_EQ(screen.cell(15, 7), (Cell{'c', 0x07}));
}

TEST_F(WindowOutput, RefusesWindowsOffTheScreenOrInverted) {
  screen.gotoxy(4, 3);
  const Screen unchanged = screen;
  // Each of the first four breaks one screen edge by one; the last two have right before left and
  // bottom before top.
  for (const auto& [left, top, right, bottom] :
       std::vector<std::array<int, 4>>{{0, 1, 10, 10}, {1, 0, 10, 10}, {1, 1, 81, 25},
                                       {1, 1, 80, 26}, {10, 1, 9, 5}, {1, 10, 5, 9}}) {
    screen.window(left, top, right, bottom);
    EXPECT_EQ(screen, unchanged) << left << "," << top << "," << right << "," << bottom;
  }
  // A window of a single cell is valid, and accepting it moves the cursor to its upper left
  // corner, 4,4 counted from 0.
  screen.window(5, 5, 5, 5);
  text_info info{};
  screen.gettextinfo(&info);
  EXPECT_EQ(info.winleft, 5);
  EXPECT_EQ(info.winbottom, 5);
  EXPECT_EQ(screen.cursor_column(), 4);
  EXPECT_EQ(screen.cursor_row(), 4);
}

TEST_F(WindowOutput, GotoxyRefusesPlacesOutsideTheWindow) {
  screen.gotoxy(4, 3);
  // Each place is one step past one edge of the 10 x 5 window; a refused move leaves the cursor
  // where it was instead of clamping it.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {11, 1}, {1, 6}}) {
    screen.gotoxy(x, y);
    EXPECT_EQ(screen.wherex(), 4) << x << "," << y;
    EXPECT_EQ(screen.wherey(), 3) << x << "," << y;
  }
  screen.gotoxy(10, 5);
  EXPECT_EQ(screen.cursor_column(), 19);
  EXPECT_EQ(screen.cursor_row(), 9);
}

TEST_F(WindowOutput, ClrscrFillsOnlyTheWindowInTheTextAttribute) {
  screen.gotoxy(4, 3);
  screen.clrscr();
  EXPECT_EQ(rows(), std::vector<std::string>(5, std::string(10, ' ')));
  EXPECT_EQ(screen.cell(19, 9).attr, 0x2F);
  EXPECT_EQ(screen.wherex(), 1);
  EXPECT_EQ(screen.wherey(), 1);
  expect_outside_unchanged();
}

// The window's edges are given in screen coordinates but the cursor relative to the window, so
// curx is 3 and not 13.
TEST_F(WindowOutput, GettextinfoDescribesTheWindow) {
  screen.gotoxy(3, 4);
  text_info info{};
  screen.gettextinfo(&info);
  EXPECT_EQ(info.winleft, 11);
  EXPECT_EQ(info.wintop, 6);
  EXPECT_EQ(info.winright, 20);
  EXPECT_EQ(info.winbottom, 10);
  EXPECT_EQ(info.attribute, 0x2F);
  EXPECT_EQ(info.curx, 3);
  EXPECT_EQ(info.cury, 4);
  EXPECT_EQ(info.screenwidth, 80);
  EXPECT_EQ(info.screenheight, 25);
}

// Only bit 3 changes: 0x93 becomes 0x9B and goes back. The second lowvideo shows that the bit is
// cleared, not toggled.
TEST(ScreenAttributes, HighvideoAndLowvideoTouchOnlyIntensity) {
  Screen screen;
  screen.textattr(0x93);
  screen.highvideo();
  EXPECT_EQ(screen.attribute(), 0x9B);
  screen.lowvideo();
  screen.lowvideo();
  EXPECT_EQ(screen.attribute(), 0x93);
}

TEST(ScreenText, GettextAndPuttextRoundTrip) {
  Screen screen;
  // The two moduli differ, so characters and attributes drift apart. Some codes, such as 8 and 10,
  // move the cursor instead of drawing, which is why later checks compare with a copy and not with
  // computed values.
  for (int i = 0; i < Screen::width * Screen::height; ++i) {
    screen.textattr(i % 256);
    screen.putch(i % 251);
  }
  std::vector<unsigned char> saved(4000);
  ASSERT_EQ(screen.gettext(1, 1, 80, 25, saved.data()), 1);
  const Screen original = screen;
  screen.window(1, 1, 80, 25);
  screen.clrscr();
  ASSERT_EQ(screen.puttext(1, 1, 80, 25, saved.data()), 1);
  EXPECT_EQ(screen.cells(), original.cells());

  // A part of it goes character, attribute, cell by cell, row by row.
  unsigned char part[2 * 3 * 2];
  // Three columns by two rows at two bytes a cell make 12 bytes, so the second row starts at
  // part[6].
  ASSERT_EQ(screen.gettext(3, 4, 5, 5, part), 1);
  EXPECT_EQ(part[0], original.cell(2, 3).ch);
  EXPECT_EQ(part[1], original.cell(2, 3).attr);
  EXPECT_EQ(part[6], original.cell(2, 4).ch);
  ASSERT_EQ(screen.puttext(30, 10, 32, 11, part), 1);
  EXPECT_EQ(screen.cell(30, 10), original.cell(3, 4));
  EXPECT_EQ(screen.cell(29, 9), original.cell(2, 3));
  EXPECT_EQ(screen.gettext(0, 1, 5, 5, part), 0);
  EXPECT_EQ(screen.puttext(79, 24, 81, 25, part), 0);
}

TEST(ScreenBios, WriteRepeatsWithoutMovingOrScrolling) {
  Screen screen;
  screen.window(10, 10, 20, 20);
  // Only three of the five repeats fit, in columns 77 to 79 of the last row; the other two are
  // dropped. The window does not limit the write.
  screen.bios_set_cursor(24, 77);
  screen.bios_write('#', 0x4E, 5);
  EXPECT_EQ(screen.cell(77, 24), (Cell{'#', 0x4E}));
  EXPECT_EQ(screen.cell(79, 24), (Cell{'#', 0x4E}));
  EXPECT_EQ(screen.cell(76, 24), Cell{});
  EXPECT_EQ(screen.cell(0, 0), Cell{});  // nothing wrapped to the top, nothing scrolled
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 77);

  screen.bios_set_cursor(3, 78);
  screen.bios_write('x', 0x07, 3);  // reading order carries on at the next row's start
  EXPECT_EQ(screen.cell(0, 4).ch, 'x');
  screen.bios_set_cursor(25, 0);  // not on the screen: the cursor stays
  EXPECT_EQ(screen.cursor_row(), 3);
}

TEST(ScreenBios, ConsoleOutputStartsWhereTheBiosCursorStands) {
  Screen screen;
  screen.window(2, 2, 79, 24);
  // Row 0 lies above the window, yet the text goes there and is not pulled inside.
  screen.bios_set_cursor(0, 3);
  screen.cprintf("Head");
  EXPECT_EQ(screen.row_text(0).substr(3, 4), "Head");
  EXPECT_EQ(screen.cursor_column(), 7);
}

TEST(ScreenBios, CursorShapeStartBit5HidesTheCursor) {
  Screen screen;
  EXPECT_TRUE(screen.cursor_visible());
  // The start line is the high byte: 0x20 has bit 5 set, while 0x0B has it clear.
  screen.bios_set_cursor_shape(0x2000);
  EXPECT_FALSE(screen.cursor_visible());
  screen.bios_set_cursor_shape(0x0B0C);
  EXPECT_TRUE(screen.cursor_visible());
}

TEST(ScreenTeletype, KeepsAttributesAndScrollsTheWholeScreen) {
  Screen screen;
  screen.window(10, 5, 20, 8);
  screen.textattr(0x1E);
  screen.clrscr();
  screen.bios_set_cursor(5, 9);
  // C overwrites A after two backspaces, and the return goes to column 0 of the screen, not to the
  // window's left edge.
  screen.printf("AB\b\bC\n\rD");
  EXPECT_EQ(screen.cell(9, 5), (Cell{'C', 0x1E}));  // the window's attribute stays
  EXPECT_EQ(screen.cell(10, 5), (Cell{'B', 0x1E}));
  EXPECT_EQ(screen.cell(0, 6), (Cell{'D', 0x07}));
  EXPECT_EQ(screen.cursor_column(), 1);

  screen.bios_set_cursor(24, 0);
  screen.bios_write('Z', 0x07, 1);
  screen.bios_set_cursor(24, 79);
  screen.printf("E\a");  // past the last cell: the whole screen scrolls
  EXPECT_EQ(screen.bells(), 1u);
  EXPECT_EQ(screen.cell(0, 23).ch, 'Z');
  EXPECT_EQ(screen.cell(79, 23).ch, 'E');
  EXPECT_EQ(screen.cell(9, 4), (Cell{'C', 0x1E}));
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 0);
}

TEST(ScreenValue, CopiesCompareWholeAndDumpTheirCells) {
  Screen screen;
  screen.textattr(0x1F);
  screen.cprintf("Hi");
  // Taken before the exclamation mark, so the dumps below must still show a blank third cell with
  // attribute 07.
  const Screen copy = screen;
  EXPECT_EQ(copy, screen);
  screen.putch('!');
  EXPECT_NE(copy, screen);
  EXPECT_EQ(copy.dump_text().substr(0, 3), "Hi ");
  EXPECT_EQ(copy.dump_attributes().substr(0, 6), "1F1F07");
  const std::string text = copy.dump_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
}

}  // namespace
}  // namespace velnor::console
