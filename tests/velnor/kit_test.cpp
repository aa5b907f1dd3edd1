#include "velnor/kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnor::ui {
namespace {

using console::Cell;
using console::Screen;
using console::ScriptedKeyboard;

class KitTest : public ::testing::Test {
 protected:
  Screen screen;
  ScriptedKeyboard keys;
  // The kit draws on the screen above, so a test may assign a blank Screen between cases and go on
  // with the same kit.
  Kit kit{screen, keys};
};

std::string codes(const Screen& screen, int row, int from, int count) {
  return screen.row_text(row).substr(static_cast<std::size_t>(from),
                                     static_cast<std::size_t>(count));
}

TEST_F(KitTest, BorderDrawsEachStyleAndTheDoubleLineForOthers) {
  struct Case {
    int type;
    std::string pieces;  // corners, lines and sides in the order of BorderStyle
  };
  // The types 4 and -1 have no style of their own and must give the double line of type 0.
  const std::vector<Case> cases{
      {0, "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC"}, {1, "\xDC\xDC\xDC\xDD\xDE\xDF\xDF\xDF"},
      {2, "\xDA\xC4\xBF\xB3\xB3\xC0\xC4\xD9"}, {3, "\xD5\xCD\xB8\xB3\xB3\xD4\xCD\xBE"},
      {4, "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC"}, {-1, "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    screen = Screen{};
    kit.border(5, 3, 12, 8, c.type, 0x1E);
    // Piece i repeated n times. The order is top-left, top, top-right, left side, right side,
    // bottom-left, bottom, bottom-right. The frame from column 5 to 12 is eight cells wide, which
    // leaves six between the corners.
    const auto p = [&](std::size_t i, int n) { return std::string(static_cast<std::size_t>(n), c.pieces[i]); };
    EXPECT_EQ(codes(screen, 2, 4, 8), p(0, 1) + p(1, 6) + p(2, 1));
    for (int row = 3; row <= 6; ++row)
      EXPECT_EQ(codes(screen, row, 4, 8), p(3, 1) + std::string(6, ' ') + p(4, 1));
    EXPECT_EQ(codes(screen, 7, 4, 8), p(5, 1) + p(6, 6) + p(7, 1));
    EXPECT_EQ(screen.cell(4, 2).attr, 0x1E);
    EXPECT_EQ(screen.cell(11, 7).attr, 0x1E);
    EXPECT_EQ(screen.cell(5, 3), Cell{});  // the interior is not touched
    EXPECT_EQ(screen.cursor_row(), 7);    // left on the bottom-right corner
    EXPECT_EQ(screen.cursor_column(), 11);
  }
}

TEST_F(KitTest, FrameOnTheLastColumnAndRowDoesNotScroll) {
  kit.cursor(0, 0);
  // The M is a marker: if drawing the corner at 80, 25 scrolled the screen, it would be gone from
  // the top-left cell.
  kit.print_char('M', 0x07, 1);
  kit.border(70, 20, 80, 25, 0, 0x1F);
  EXPECT_EQ(screen.cell(79, 24), (Cell{0xBC, 0x1F}));
  EXPECT_EQ(screen.cell(69, 24), (Cell{0xC8, 0x1F}));
  EXPECT_EQ(screen.cell(79, 19), (Cell{0xBB, 0x1F}));
  EXPECT_EQ(screen.cell(0, 0).ch, 'M');
}

TEST_F(KitTest, SmallestFrameHasOneCellOfLineAndOneRowOfSides) {
  kit.border(1, 1, 3, 3, 2, 0x07);
  // The fourth column and the fourth row are read as well, to show that nothing is drawn outside
  // the frame.
  EXPECT_EQ(codes(screen, 0, 0, 4), "\xDA\xC4\xBF ");
  EXPECT_EQ(codes(screen, 1, 0, 4), "\xB3 \xB3 ");
  EXPECT_EQ(codes(screen, 2, 0, 4), "\xC0\xC4\xD9 ");
  EXPECT_EQ(codes(screen, 3, 0, 4), "    ");
}

TEST_F(KitTest, SetwindowHeadingAndInteriorTakeCallersAttribute) {
  struct Case {
    int caller, heading, interior;
  };
  for (const Case& c : {Case{0x1B, 0x1B, 0x13}, Case{0x0A, 0x0A, 0x02}, Case{0x07, 0x0F, 0x07}}) {
    SCOPED_TRACE(c.caller);
    screen = Screen{};
    screen.textattr(c.caller);
    kit.setwindow(1, 1, 80, 25, 0, "Heading", 0x1F);
    EXPECT_EQ(screen.cell(0, 0), (Cell{0xC9, 0x1F}));
    EXPECT_EQ(screen.cell(2, 0), (Cell{0xCD, 0x1F}));
    EXPECT_EQ(codes(screen, 0, 3, 7), "Heading");
    EXPECT_EQ(screen.cell(3, 0).attr, c.heading);
    EXPECT_EQ(screen.cell(9, 0).attr, c.heading);
    EXPECT_EQ(screen.cell(10, 0), (Cell{0xCD, 0x1F}));
    EXPECT_EQ(screen.cell(79, 24), (Cell{0xBC, 0x1F}));
    EXPECT_EQ(screen.cell(1, 1), (Cell{' ', static_cast<std::uint8_t>(c.interior)}));
    EXPECT_EQ(screen.cell(78, 23), (Cell{' ', static_cast<std::uint8_t>(c.interior)}));
    EXPECT_EQ(screen.attribute(), c.interior);
    console::text_info info{};
    screen.gettextinfo(&info);
    EXPECT_EQ((std::vector<int>{info.winleft, info.wintop, info.winright, info.winbottom}),
              (std::vector<int>{2, 2, 79, 24}));
    EXPECT_EQ(screen.wherex(), 1);
    EXPECT_EQ(screen.wherey(), 1);
  }
}

TEST_F(KitTest, SetwindowInsideAnotherPutsItsHeadingOnItsTopLine) {
  kit.setwindow(1, 1, 80, 25, 0, "Main", 0x1F);
  kit.setwindow(30, 12, 80, 25, 2, "Programming code data", 0x1E);
  EXPECT_EQ(codes(screen, 11, 32, 21), "Programming code data");
  EXPECT_EQ(screen.cell(79, 24), (Cell{0xD9, 0x1E}));
  console::text_info info{};
  screen.gettextinfo(&info);
  EXPECT_EQ((std::vector<int>{info.winleft, info.wintop, info.winright, info.winbottom}),
            (std::vector<int>{31, 13, 79, 24}));
}

TEST_F(KitTest, RetwindowOnlyMovesTheCursorToTheInterior) {
  screen.textattr(0x1B);
  kit.setwindow(10, 5, 40, 15, 0, "Box", 0x1F);
  screen.cprintf("some text\n\r more");
  kit.retwindow(1, 1, 80, 25);
  screen.textattr(0x4C);
  kit.retwindow(10, 5, 40, 15);
  // The copy is taken after the box is active again, so the repeated call must leave text,
  // colours, window and cursor as they are. The cursor is at the first interior cell, and the
  // attribute set in between is kept.
  const Screen before = screen;
  kit.retwindow(10, 5, 40, 15);
  EXPECT_EQ(screen, before);
  EXPECT_EQ(screen.cursor_column(), 10);
  EXPECT_EQ(screen.cursor_row(), 5);
  EXPECT_EQ(screen.attribute(), 0x4C);
}

TEST_F(KitTest, DeterminevideoPicksThePaletteByTheEquipmentWord) {
  for (const std::uint16_t word : std::vector<std::uint16_t>{0x0000, 0x0010, 0x0020, 0x4C2D}) {
    screen.set_equipment(word);
    kit.determinevideo();
    EXPECT_EQ(kit.palette(), (Palette{0x1B, 0x1E, 0x31, 0x1A, 0x1F, 0x0B, 0x0E, 0x0A, 0x0F, 0}))
        << word;
    kit.cursoron();
    EXPECT_EQ(screen.cursor_shape(), 0x0607);
  }
  screen.set_equipment(0x0030);
  kit.determinevideo();
  EXPECT_EQ(kit.palette(), (Palette{0x0F, 0x07, 0x70, 0x70, 0x70, 0x07, 0x07, 0x07, 0x07, 1}));
  kit.cursoroff();
  EXPECT_FALSE(screen.cursor_visible());
  kit.cursoron();
  EXPECT_EQ(screen.cursor_shape(), 0x0B0C);
  EXPECT_TRUE(screen.cursor_visible());
}

TEST_F(KitTest, LogoWritesTheMarkInAtt1OnTheBottomLine) {
  kit.determinevideo();
  // The cursor is put elsewhere first, to show that the mark goes to its fixed place, columns 60
  // to 68 of the bottom row, wherever the cursor was.
  kit.cursor(3, 3);
  kit.logo();
  // The diamond, code 4, is stored as 0xF5: the addition has to wrap to give it back.
  EXPECT_EQ(codes(screen, 24, 60, 9), "\xB5VELNOR\x04\xC6");
  for (int column = 60; column < 69; ++column) EXPECT_EQ(screen.cell(column, 24).attr, 0x1B);
  EXPECT_EQ(screen.cell(59, 24), Cell{});
  EXPECT_EQ(screen.cell(69, 24), Cell{});
}

}  // namespace
}  // namespace velnor::ui
