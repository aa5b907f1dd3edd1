// The file picker on the screen model with scripted keys: the layout of a page, the moves
// and scrolls of every arrow key, the order of names, and the listing of a real folder.
#include "velnor/pickfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velnor::ui {
namespace {

using console::Screen;
using console::ScriptedKeyboard;

// Stands in for a folder: the picker gets exactly the list the test gave, since the pattern is
// noted but filters nothing. A test can so offer no names at all and still see the pattern in the
// message.
class FixedListing final : public Listing {
 public:
  explicit FixedListing(std::vector<std::string> names) : names_(std::move(names)) {}
  std::vector<std::string> names(std::string_view pattern) override {
    patterns.emplace_back(pattern);
    // A copy goes out, so whatever order the picker puts its list in, names_ keeps the test's own.
    return names_;
  }
  std::vector<std::string> patterns;

 private:
  std::vector<std::string> names_;
};

// "N000.HEX", "N001.HEX", ...: sorted, entry i is name i.
std::vector<std::string> numbered(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Three padded digits make byte order equal number order up to N999. Each name is 8
    // characters, so with its terminator it takes 9 of the 16 bytes.
    std::snprintf(name, sizeof name, "N%03d.HEX", i);
    names.emplace_back(name);
  }
  return names;
}

// Keys in a short form: u d l r are the arrow keys (0 and the scan code), anything else
// is sent as its own code.
void script(ScriptedKeyboard& keys, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case 'u': keys.press(console::scan::UP); break;
      case 'd': keys.press(console::scan::DOWN); break;
      case 'l': keys.press(console::scan::LEFT); break;
      case 'r': keys.press(console::scan::RIGHT); break;
      // Enter, Escape and the capitals H P K M come through here. The letters u d l r cannot be
      // sent as plain codes, since the cases above take them.
      default: keys.code(static_cast<std::uint8_t>(c)); break;
    }
  }
}

std::string times(int n, char key) { return std::string(static_cast<std::size_t>(n), key); }

// The load screens' window: interior at screen columns 21-77, rows 4-23.
class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    kit.determinevideo();
    screen.textattr(kit.palette().att5);
    kit.setwindow(20, 3, 78, 24, 2, "Load a HEX into memory.", kit.palette().att5);
    // Read after the window is drawn, so it is the attribute the picker finds on entry and has to
    // leave behind.
    window_attr = screen.attribute();
  }

  // Cell k of the page: 0-based screen column and row of its first character.
  static int cell_column(int k) { return 20 + (k % 4) * 13; }
  // A row holds four cells of 13 columns, a page 20 rows. Cell 5 is at column 20 + 1 * 13 = 33,
  // row 3 + 1 = 4; cell 76, the first of the last row, is at column 20, row 22.
  static int cell_row(int k) { return 3 + k / 4; }
  std::string cell_text(int k) const {
    return screen.row_text(cell_row(k)).substr(static_cast<std::size_t>(cell_column(k)), 12);
  }
  std::vector<int> highlighted_cells() const {
    std::vector<int> cells;
    // The complement swaps the colours and the mask drops the bright and blink bits: ~0x17 & 0x77
    // = 0x60.
    const int inverted = ~window_attr & 0x77;
    // The whole page is searched, so a highlight left behind on an earlier cell shows up as a
    // second entry.
    for (int k = 0; k < 80; ++k)
      if (screen.cell(cell_column(k), cell_row(k)).attr == inverted) cells.push_back(k);
    return cells;
  }

  std::optional<std::string> pick(const std::vector<std::string>& names,
                                  const std::string& keys_text) {
    FixedListing listing(names);
    // Enter is added here, so a case lists just the keys before it and the picker has a key that
    // ends it.
    script(keys, keys_text + "\r");
    return pickfile(kit, listing, "*.hex");
  }

  Screen screen;
  ScriptedKeyboard keys;
  // Built from screen and keys, so it has to be declared after them.
  Kit kit{screen, keys};
  int window_attr = 0;
};

TEST_F(Picker, LaysOutTheFirstPageFourToARow) {
  ASSERT_EQ(pick(numbered(10), ""), "N000.HEX");
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(cell_text(k), numbered(10)[static_cast<std::size_t>(k)] + "    ") << k;
  // Right of the fourth cell and below the last name the window stays empty.
  EXPECT_EQ(screen.row_text(3).substr(72, 5), "     ");
  // Ten names fill rows 3 and 4 and two cells of row 5, so cell 10 is the first without a name and
  // row 6 is blank over all 57 columns.
  EXPECT_EQ(cell_text(10), std::string(12, ' '));
  EXPECT_EQ(screen.row_text(6).substr(20, 57), std::string(57, ' '));
  EXPECT_EQ(highlighted_cells(), std::vector<int>{0});
  // The highlight covers the cell's 12 name columns, not its 13th.
  EXPECT_EQ(screen.cell(20 + 11, 3).attr, 0x60);
  EXPECT_EQ(window_attr, 0x17);
  EXPECT_EQ(screen.cell(20 + 12, 3).attr, window_attr);
  // The cursor stands behind the chosen name; the window's attribute is current again.
  EXPECT_EQ(screen.cursor_column(), 20 + 8);
  EXPECT_EQ(screen.cursor_row(), 3);
  EXPECT_EQ(screen.attribute(), window_attr);
}

// Each case: how many names, the keys before Enter, then the list index of the page's
// first cell, the highlighted cell and so the name returned.
struct Move {
  // Becomes the test's name once other characters are underscores, so two cases must still differ
  // after that.
  const char* what;
  int count;
  std::string keys;
  // A multiple of 4, since the list scrolls by whole rows; page_start + cell is the index of the
  // chosen name.
  int page_start;
  int cell;
};

// Picker already is a Test, so just the parameter interface is added; TestWithParam would bring in
// a second Test base.
class PickerMoves : public Picker, public ::testing::WithParamInterface<Move> {};

TEST_P(PickerMoves, Land) {
  const Move& m = GetParam();
  const std::vector<std::string> names = numbered(m.count);
  const auto chosen = pick(names, m.keys);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, names[static_cast<std::size_t>(m.page_start + m.cell)]);
  EXPECT_EQ(cell_text(0).substr(0, 8), names[static_cast<std::size_t>(m.page_start)]);
  EXPECT_EQ(highlighted_cells(), std::vector<int>{m.cell});
  EXPECT_EQ(screen.cursor_column(), cell_column(m.cell) + 8);
  EXPECT_EQ(screen.cursor_row(), cell_row(m.cell));
  EXPECT_TRUE(keys.empty());
}

const std::string to_row_20 = times(19, 'd');

INSTANTIATE_TEST_SUITE_P(
    Keys, PickerMoves,
    ::testing::Values(
        Move{"ten: down from cell 5 to 9", 10, "rrrrrd", 0, 9},
        Move{"ten: down from cell 6 refused", 10, "rrrrrrd", 0, 6},
        Move{"ten: right on the last name stays", 10, times(9, 'r') + "r", 0, 9},
        Move{"ten: up and left on the first cell", 10, "ul", 0, 0},
        Move{"ninety: down to row 20", 90, to_row_20, 0, 76},
        Move{"ninety: row 20 down scrolls a row", 90, to_row_20 + "d", 4, 76},
        Move{"ninety: second scroll", 90, to_row_20 + "dd", 8, 76},
        Move{"ninety: 87 down lands on 88", 90, to_row_20 + "ddrrrd", 12, 76},
        Move{"ninety: right to the last name", 90, to_row_20 + "dddr", 12, 77},
        Move{"ninety: no scroll past the end", 90, to_row_20 + "dddrrrrddd", 12, 77},
        Move{"ninety: down into an empty cell", 90, to_row_20 + "ddd" + "urrd", 12, 76},
        Move{"ninety: up back to the start", 90, to_row_20 + "ddd" + times(19, 'u') + "uuuuu", 0,
             0},
        Move{"ninety: up on row 1 scrolls back", 90, to_row_20 + "dd" + times(19, 'u') + "u", 4, 0},
        Move{"ninety: cell 0 left scrolls back", 90, to_row_20 + "d" + times(19, 'u') + "l", 0,
             3},
        Move{"one name: nothing moves", 1, "udlrdr", 0, 0},
        Move{"a page: nothing scrolls", 80, times(25, 'd') + times(5, 'r'), 0, 79},
        Move{"page and one: right scrolls a row", 81, times(79, 'r') + "r", 4, 76},
        Move{"page and one: down scrolls a row", 81, to_row_20 + "d", 4, 76},
        Move{"page and one: down to empty cells", 81, to_row_20 + "dr", 4, 76},
        Move{"H P K M act as the arrows", 10, "MMPKH", 0, 1},
        Move{"P and M scroll like the arrows", 90, times(20, 'P') + "M", 4, 77}),
    [](const ::testing::TestParamInfo<Move>& param_info) {
      std::string name = param_info.param.what;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(Picker, OtherCodesChangeNothing) {
  // Escape, the other cursor-block scan codes and the lower-case letters.
  pick(numbered(90), to_row_20 + "dr");
  const Screen moved = screen;
  screen = Screen{};
  // Assigning a new Screen wiped the window and the attribute, so both are set up again before the
  // second run.
  SetUp();
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain literal would end. No u, d, l or r may be
  // added here, as script() would turn it into an arrow.
  const std::string others = "\x1b\0I\0J\0L\0N\0O"s + "hpkm \x1b";
  pick(numbered(90), to_row_20 + "dr" + others);
  EXPECT_EQ(screen, moved);
}

TEST_F(Picker, NoMatchSaysSoAndChoosesNothing) {
  EXPECT_EQ(pick({}, ""), std::nullopt);
  EXPECT_EQ(screen.row_text(4).substr(20, 30), "No  *.hex   files on the disk ");
  // The picker returns without reading a key, so holding the message on the screen is left to the
  // caller.
  EXPECT_EQ(keys.waits(), 0u);
}

TEST_F(Picker, ShowsLongAndOddNamesShortButReturnsThemWhole) {
  // Sorted, the name starting with b comes first, so Right leads to the long one. Seven
  // characters, a tilde and the extension fill 12 columns; a byte outside printable ASCII shows as
  // one question mark, so the two-byte letter gives two.
  EXPECT_EQ(pick({"firmware_release.hex", "b\xC3\xA9t\x01.hex"}, "r"), "firmware_release.hex");
  EXPECT_EQ(cell_text(0), "b??t?.hex   ");
  EXPECT_EQ(cell_text(1), "firmwar~.hex");
  EXPECT_EQ(screen.cursor_column(), cell_column(1) + 12);
}

TEST(Highlight, InvertsTheWindowsAttribute) {
  for (const auto& [normal, inverted] :
       std::vector<std::pair<int, int>>{{0x17, 0x60}, {0x70, 0x07}, {0x07, 0x70}, {0x9F, 0x60}}) {
    Screen screen;
    const std::vector<std::string> names{"A.HEX", "B.HEX"};
    // Entry 1 is the second cell, at column 13. A last argument of 1 inverts its 12 columns and 0
    // restores them.
    highlight(screen, 0, 1, 4, static_cast<unsigned char>(normal), names, 1);
    EXPECT_EQ(screen.cell(13, 0).attr, inverted) << normal;
    EXPECT_EQ(screen.cell(13 + 11, 0).attr, inverted) << normal;
    EXPECT_EQ(screen.attribute(), inverted);
    highlight(screen, 0, 1, 4, static_cast<unsigned char>(normal), names, 0);
    EXPECT_EQ(screen.cell(13, 0).attr, normal) << normal;
  }
}

TEST(Sort, OrdersAsTheUpperCaseNamesThenByBytes) {
  struct Case {
    std::vector<std::string> in, out;
  };
  // The dot (0x2E) sorts below the digits, so A.HEX precedes A0.HEX. Upper case decides: '_'
  // (0x5F) lies after B (0x42) but would lie before b (0x62). Names equal but for case go by their
  // bytes, A before a, and bytes count as unsigned, so 0xC3 comes last.
  const std::vector<Case> cases{
      {{"A.HEX", "A0.HEX", "9.HEX"}, {"9.HEX", "A.HEX", "A0.HEX"}},
      {{"ABC.HEX", "AB.HEX", "A1.HEX"}, {"A1.HEX", "AB.HEX", "ABC.HEX"}},
      {{"b.hex", "a.hex", "A.HEX", "B.hex"}, {"A.HEX", "a.hex", "B.hex", "b.hex"}},
      {{"A_.HEX", "AB.HEX", "a~.hex"}, {"AB.HEX", "A_.HEX", "a~.hex"}},
      {{"\xC3\xA9.hex", "z.hex", "Z"}, {"Z", "z.hex", "\xC3\xA9.hex"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list1 = c.in;
    sort(list1);
    EXPECT_EQ(list1, c.out);
  }
  // A total order: of two different names exactly one comes first.
  const std::vector<std::string> names{"", "a", "A", "a.", "A.", "_", "a_", "AB", "ab", "\xFF"};
  // The two results add up to 1 when exactly one order holds, and to 0 for a name against itself,
  // as std::sort requires.
  for (const auto& x : names)
    for (const auto& y : names)
      EXPECT_EQ(name_before(x, y) + name_before(y, x), x == y ? 0 : 1) << x << " " << y;
}

TEST(Pattern, MatchesWithTheCaseOfLettersIgnored) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // A star takes any run, even an empty one, and a question mark exactly one character. For *a*b
  // on xaxxbyb the second star must pass over the first b, or the end of the name would be left
  // unmatched.
  for (const Case& c : std::vector<Case>{{"*.hex", "blink.hex", true},
                                         {"*.hex", "BLINK.HEX", true},
                                         {"*.hex", "Blink.Hex", true},
                                         {"*.hex", "blink.hex.bak", false},
                                         {"*.hex", "blinkhex", false},
                                         {"*.hex", ".hex", true},
                                         {"*.bin", "a.hex", false},
                                         {"?.bin", "a.bin", true},
                                         {"?.bin", "ab.bin", false},
                                         {"*a*b", "xaxxbyb", true},
                                         {"*", "", true}})
    EXPECT_EQ(pattern_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Listing, ListsTheRegularFilesOfAFolderThatMatch) {
  test_support::TempDir folder;
  for (const char* name : {"blink.hex", "BLINK.HEX", "Blink.Hex", ".hidden.hex", "other.bin",
                           "firmware_release.hex", "\xC3\xA9t\xE9.hex"})
    folder.write(name, ":00000001FF\n");
  std::filesystem::create_directory(folder / "folder.hex");
  ASSERT_EQ(::mkfifo((folder / "pipe.hex").c_str(), 0600), 0);
  // Links count by what they lead to: link.hex reaches a regular file and is listed, while
  // dirlink.hex and dangling.hex are not.
  std::filesystem::create_symlink("blink.hex", folder / "link.hex");
  std::filesystem::create_symlink("folder.hex", folder / "dirlink.hex");
  std::filesystem::create_symlink("missing", folder / "dangling.hex");

  DirectoryListing listing(folder.path());
  std::vector<std::string> names = listing.names("*.hex");
  // A folder is read in no fixed order, so the list is sorted before it is compared.
  sort(names);
  EXPECT_EQ(names,
            (std::vector<std::string>{"BLINK.HEX", "Blink.Hex", "blink.hex", "firmware_release.hex",
                                      "link.hex", "\xC3\xA9t\xE9.hex"}));
  EXPECT_EQ(listing.names("*.BIN"), std::vector<std::string>{"other.bin"});
  EXPECT_EQ(listing.path_of("link.hex"), folder / "link.hex");
  // A folder that is missing, or is really a file, gives an empty list and no exception.
  EXPECT_TRUE(DirectoryListing(folder / "no-such-folder").names("*.hex").empty());
  EXPECT_TRUE(DirectoryListing(folder / "blink.hex").names("*").empty());
}

TEST_F(Picker, PicksFromARealFolderByTheWholeName) {
  test_support::TempDir folder;
  folder.write("firmware_release.hex", "");
  folder.write("\xC3\xA9t\xE9.hex", "");
  DirectoryListing listing(folder.path());
  // Left on the first cell moves nothing, so Enter takes the first name in order.
  keys.press(console::scan::LEFT).type("\r");
  EXPECT_EQ(pickfile(kit, listing, "*.hex"), "firmware_release.hex");
  EXPECT_EQ(cell_text(0), "firmwar~.hex");
  EXPECT_EQ(cell_text(1), "??t?.hex    ");
}

}  // namespace
}  // namespace velnor::ui
