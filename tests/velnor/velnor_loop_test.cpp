// velnor on the screen model: start-up, the main screen, the loop, the exit, the paths
// without a port or without a board, and start_port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/forwarding_board.h"
#include "tests/velnor/velnor_fixture.h"
#include "velnor/kit.h"

namespace velnor::app::testing {
namespace {

using console::Screen;

// The main menu's labels, top to bottom, without their padding.
constexpr const char* menu_labels[] = {
    "READ SIGNATURE", "SELECT DEVICE", "LOAD BIN FILE", "LOAD HEX FILE", "CHIP ERASE",
    "BLANK CHECK",    "PROGRAM CHIP",  "VERIFY",        "WRITE LOCK BITS", "READ CHIP",
    "WRITE BIN FILE", "SELECT PORT",   "QUIT TO DOS"};
static_assert(std::size(menu_labels) == menu_entries);

void expect_attr(const Screen& s, int r, int from, int to, unsigned attribute,
                 const char* what) {
  for (int c = from; c <= to; ++c)
    EXPECT_EQ(s.cell(c, r).attr, attribute) << what << " at row " << r << ", column " << c;
}

// Every row of the main screen's layout, in interior rows and columns, which are the
// screen's 0-based rows and columns.
void expect_main_screen(const Screen& s, const ui::Palette& p, int highlighted,
                        const std::string& port_line, const std::string& file,
                        const std::string& device) {
  EXPECT_EQ(row(s, 0).rfind("\xC9\xCD\xCD" "ATMEL 89CX051 Programmer V3.0\xCD", 0), 0u);
  EXPECT_EQ(row(s, 1), "\xBA" + std::string(78, ' ') + "\xBA");
  EXPECT_EQ(row(s, 2, 1, 78), "   MENU                          PRESENT SETTINGS");
  expect_attr(s, 2, 4, 7, p.att5, "MENU");
  expect_attr(s, 2, 34, 49, p.att5, "PRESENT SETTINGS");
  EXPECT_EQ(row(s, 3, 1, 78), std::string(78, '\xC4'));
  expect_attr(s, 3, 1, 78, p.att5, "the rule");
  EXPECT_EQ(row(s, 4, 1, 78), "");
  EXPECT_EQ(row(s, 5, 34, 78), "The selected printer port is " + port_line);
  expect_attr(s, 5, 34, 78 - 5, p.att2, "the port line");
  EXPECT_EQ(row(s, 7, 34, 78), "The current file loaded is " + file);
  expect_attr(s, 7, 34, 60 + static_cast<int>(file.size()) + 6, p.att2, "the file line");
  EXPECT_EQ(row(s, 9, 34, 78), "The current device " + device);
  expect_attr(s, 9, 34, 52 + static_cast<int>(device.size()) + 6, p.att2, "the device line");
  for (int entry = 0; entry < menu_entries; ++entry) {
    const int r = 5 + entry;
    const char* label = menu_labels[entry];
    EXPECT_EQ(row(s, r, 1, 18), std::string("   ") + label);
    // The label's padding to 15 characters is drawn too.
    expect_attr(s, r, 1, 18, entry == highlighted ? p.att3 : p.att1, label);
  }
  for (const int r : {5, 7, 9}) {
    EXPECT_EQ(row(s, r, 19, 33), "");
    expect_attr(s, r, 19, 33, p.att2, "the blanks before a settings line");
  }
  EXPECT_EQ(row(s, 11, 19, 33), "");
  expect_attr(s, 11, 19, 33, 0x14, "the blanks of attribute 0x14");
  for (int r = 18; r <= 23; ++r) EXPECT_EQ(row(s, r, 1, 78), "") << "row " << r;
  EXPECT_NE(row(s, 24).find("\xB5VELNOR\x04\xC6"), std::string::npos);
  EXPECT_EQ(s.cell(0, 24).ch, 0xC8);
  EXPECT_EQ(s.cell(79, 24).ch, 0xBC);
  EXPECT_EQ(s.cell(0, 0).attr, p.att5);
}

class Loop : public VelnorFixture {};

TEST_F(Loop, MainScreenAfterStartUpInColourAndMonochrome) {
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "monochrome" : "colour");
    velnor.reset();
    keys.shots.clear();
    started();
    EXPECT_EQ(run(mono), -1);
    ASSERT_EQ(keys.shots.size(), 3u);
    const ui::Palette& p = mono ? ui::mono_palette : ui::colour_palette;
    EXPECT_EQ(velnor->kit().palette(), p);
    expect_main_screen(screen, p, 0, "LPT1:  0378H", "NOTHING", "2051");
    // menu hid the cursor for its wait
    EXPECT_FALSE(screen.cursor_visible());
  }
}

TEST_F(Loop, StartUpPromptsTakeTheWholeScreenBeforeTheBoard) {
  std::vector<std::string> trace_at_wait;
  std::vector<bool> started_at_wait;
  keys.at_wait = [&] {
    trace_at_wait.push_back(trace.str());
    started_at_wait.push_back(velnor->board_started());
  };
  started();
  run();
  ASSERT_GE(keys.shots.size(), 2u);
  const Screen& first = keys.shots[0];
  EXPECT_EQ(row(first, 1), "velnor: simulated board, AT89C2051, state " + state.string());
  EXPECT_EQ(row(first, 2), "Turn the power off and place the device in the socket. Press any key.");
  // Nothing reached the 8255 before the power was on: the ECR write only.
  EXPECT_EQ(bus_accesses(trace_at_wait[0]), 1);
  EXPECT_NE(trace_at_wait[0].find(" outb 077a 30"), std::string::npos) << trace_at_wait[0];
  EXPECT_EQ(trace_at_wait[1], trace_at_wait[0]);
  const Screen& second = keys.shots[1];
  EXPECT_EQ(row(second, 3), "Turn the power on. Press any key.");
  // init_programmer after the second key: port B rests at 0x42.
  ASSERT_EQ(started_at_wait, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(words_left_by_keys(), (std::vector<unsigned>{0xBE, 0x42}));
}

TEST_F(Loop, TheArrowAtTheFirstPowerPromptAnswersBoth) {
  keys.press(console::scan::DOWN);
  run();
  ASSERT_EQ(keys.shots.size(), 2u);  // the arrow's keystroke, then the menu
  EXPECT_EQ(row(keys.shots[1], 2, 1, 78), "   MENU                          PRESENT SETTINGS");
}

// Each chip screen saves and restores: the screen at the next menu is the one at the
// Enter that chose the entry, highlight on that entry.
TEST_F(Loop, EveryChipScreenLeavesTheScreenAsItFoundIt) {
  struct Case {
    const char* entry;
    const char* answers;  // the keys inside the action
  };
  const Case cases[] = {{"READ SIGNATURE", "x"}, {"CHIP ERASE", "x"}, {"BLANK CHECK", "x"},
                        {"PROGRAM CHIP", "x"},   {"VERIFY", "x"},     {"WRITE LOCK BITS", "nnx"},
                        {"READ CHIP", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    velnor.reset();
    keys.shots.clear();
    started().choose(c.entry).type(c.answers);
    EXPECT_EQ(run(), -1);
    const int entry = menu_index(c.entry);
    const std::size_t at_enter = 2 + static_cast<std::size_t>(entry);
    ASSERT_GT(keys.shots.size(), at_enter + 1);
    EXPECT_NE(keys.shots[at_enter + 1], keys.shots[at_enter]);  // the action drew
    EXPECT_EQ(screen, keys.shots[at_enter]);
    expect_main_screen(screen, ui::colour_palette, entry, "LPT1:  0378H", "NOTHING", "2051");
  }
}

TEST_F(Loop, QuitRestoresThenRunsTheExitInAtt1) {
  started().choose("QUIT TO DOS").type("z");
  EXPECT_EQ(run(), 0);
  ASSERT_EQ(keys.shots.size(), 2u + 12u + 1u + 1u);
  const Screen& exit_screen = keys.shots.back();
  const unsigned att1 = ui::colour_palette.att1;
  for (int r = 0; r < Screen::height; ++r) expect_attr(exit_screen, r, 0, 79, att1, "exit");
  EXPECT_EQ(row(exit_screen, 0), "");
  EXPECT_EQ(row(exit_screen, 1),
            "Turn the power off and remove the device from the socket. Press any key.");
  for (int r = 2; r <= 5; ++r) EXPECT_EQ(row(exit_screen, r), "");
  EXPECT_EQ(row(exit_screen, 6), credit());
  // release_chip before the prompt: port B's last word is CTRL_RELEASE.
  EXPECT_EQ(port_b_words(trace.str()).back(), 0x80u);
  // The key cleared the screen in att1.
  for (int r = 0; r < Screen::height; ++r) EXPECT_EQ(row(screen, r), "");
  expect_attr(screen, 12, 0, 79, att1, "after the last key");
  EXPECT_TRUE(keys.empty());
}

TEST_F(Loop, TheHighlightComesBackOnTheEntryJustUsed) {
  // BLANK CHECK, then READ SIGNATURE (up five), then the menu.
  started().choose("BLANK CHECK").type("x").choose("READ SIGNATURE").type("x");
  EXPECT_EQ(run(), -1);
  expect_main_screen(screen, ui::colour_palette, 0, "LPT1:  0378H", "NOTHING", "2051");
  // The menu that came back after BLANK CHECK had it highlighted.
  expect_main_screen(keys.shots[2 + 5 + 2], ui::colour_palette, 5, "LPT1:  0378H", "NOTHING",
                     "2051");
}

TEST_F(Loop, AFileNameShorterThanTheLastLeavesNothingBehind) {
  Velnor& v = program();
  settings(v).presentfile = "LONGERX.BIN";  // six longer
  started().choose("READ SIGNATURE").type("x");  // to get a second pass
  keys.at_wait = [&] {
    if (keys.shots.size() == 4) settings(v).presentfile = "A.BIN";  // changed inside the action
  };
  run();
  EXPECT_EQ(row(screen, 7, 34, 78), "The current file loaded is A.BIN");
}

// A long name shows as its cell does; twelve columns of name fill the line to one short of
// the frame, so the device line stays on its row.
TEST_F(Loop, ALongFileNameIsShortenedAndTheDeviceLineKeepsItsRow) {
  Velnor& v = program();
  settings(v).presentfile = "firmware_release.hex";
  started().type("x");
  run();
  const console::Screen& menu = keys.shots[2];
  EXPECT_EQ(row(menu, 7, 34, 78), "The current file loaded is firmwar~.hex");
  EXPECT_EQ(row(menu, 9, 34, 78), "The current device 2051");
  EXPECT_EQ(row(menu, 10, 34, 78), "");
}

// Decision 1: no configuration file.
TEST_F(Loop, NoConfigurationFileReportsWaitsAndLeavesTheBus) {
  std::filesystem::remove(scratch / "velnor.cfg");
  const char* const entries[] = {"READ SIGNATURE", "CHIP ERASE",      "BLANK CHECK", "PROGRAM CHIP",
                                  "VERIFY",         "WRITE LOCK BITS", "READ CHIP"};
  keys.type("k");
  started();
  for (const char* entry : entries) keys.choose(entry).type("x");
  settings(program()).image.set(0, 0x5A);
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(settings(*velnor).image.at(0), 0x5A) << "READ CHIP without a board keeps the image";
  const Screen& first = keys.shots[0];
  EXPECT_EQ(row(first, 1), "Unable to find configuration file!");
  EXPECT_EQ(row(first, 2), "Press any key to continue.");
  EXPECT_EQ(row(keys.shots[1], 3),
            "Turn the power off and place the device in the socket. Press any key.");
  EXPECT_EQ(row(keys.shots[2], 4), "Turn the power on. Press any key.");
  EXPECT_FALSE(velnor->board_started());
  expect_main_screen(screen, ui::colour_palette, 9, "LPT1:  0000H", "NOTHING", "2051");
  // Each chip screen: its heading, the one line, its closing prompt.
  std::size_t menu_wait = 3;
  int previous = 0;
  for (const char* name : entries) {
    SCOPED_TRACE(name);
    const int entry = menu_index(name);
    const std::size_t closing = menu_wait + static_cast<std::size_t>(entry - previous) + 1;
    previous = entry;
    menu_wait = closing + 1;
    const Screen& s = keys.shots.at(closing);
    const std::vector<std::string> lines =
        std::string_view(name) == "READ SIGNATURE" ? signature_window(s) : wide_window(s);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], std::string(no_port_text));
    EXPECT_NE(lines.back().find("Press any key to return"), std::string::npos);
  }
  EXPECT_EQ(bus_accesses(trace.str()), 0);
}

// A pipe of that name is not waited on: it is no configuration file, and says why.
TEST_F(Loop, AConfigurationFileThatIsAPipeIsNoConfigurationFile) {
  std::filesystem::remove(scratch / "velnor.cfg");
  ASSERT_EQ(::mkfifo((scratch / "velnor.cfg").c_str(), 0644), 0);
  keys.type("k");
  started().enter().type("x");
  EXPECT_EQ(run(), -1);
  const Screen& first = keys.shots[0];
  EXPECT_EQ(row(first, 1), "Unable to find configuration file!");
  EXPECT_EQ(row(first, 2), "velnor.cfg: It is a FIFO, not a regular file.");
  EXPECT_EQ(row(first, 3), "Press any key to continue.");
  EXPECT_FALSE(velnor->board_started());
}

TEST_F(Loop, AConfigurationFileNamingNoPortIsQuiet) {
  scratch.write("velnor.cfg", "3");
  started().choose("READ SIGNATURE").type("x");
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(row(keys.shots[0], 1),
            "Turn the power off and place the device in the socket. Press any key.");
  EXPECT_EQ(signature_window(keys.shots[3]).at(1), std::string(no_port_text));
  EXPECT_EQ(bus_accesses(trace.str()), 0);
}

// Decision 2: a board that cannot be made, and one whose port cannot be opened.
TEST_F(Loop, ABoardThatCannotBeMadeIsSaidBeforeThePowerPrompts) {
  make_board = []() -> std::unique_ptr<platform::Board> {
    throw BoardError("VELNOR_BOARD=nonsense is not understood.\nSet it right.");
  };
  keys.type("k");
  started().choose("BLANK CHECK").type("x");
  EXPECT_EQ(run(), -1);
  const Screen& first = keys.shots[0];
  EXPECT_EQ(row(first, 1), "VELNOR_BOARD=nonsense is not understood.");
  EXPECT_EQ(row(first, 2), "Set it right.");
  EXPECT_EQ(row(first, 3), "Press any key to continue.");
  EXPECT_EQ(row(keys.shots[1], 4),
            "Turn the power off and place the device in the socket. Press any key.");
  EXPECT_EQ(velnor->board(), nullptr);
  EXPECT_EQ(wide_window(keys.shots.at(9)).at(1), std::string(no_port_text));
  expect_main_screen(screen, ui::colour_palette, 5, "LPT1:  0000H", "NOTHING", "2051");
}

TEST_F(Loop, AStateFileTheSimulatorRefusesIsReported) {
  std::filesystem::create_directory(state);  // the state path is a folder
  keys.type("k");
  started().choose("READ SIGNATURE").type("x");
  EXPECT_EQ(run(), -1);
  EXPECT_NE(row(keys.shots[0], 1).find("chip"), std::string::npos) << row(keys.shots[0], 1);
  EXPECT_NE(keys.shots[0].dump_text().find("Press any key to continue."), std::string::npos);
  EXPECT_EQ(signature_window(keys.shots[4]).at(1), std::string(no_port_text));
}

// The simulated board without LPT2, and whose LPT1 cannot be opened: no access ever
// reaches its I/O.
class RefusingBoard final : public test_support::ForwardingBoard {
 public:
  using ForwardingBoard::ForwardingBoard;
  platform::PortTable port_table() override { return {{ForwardingBoard::port_table().base[0], 0}}; }
  platform::PortIo& open(platform::Lpt) override {
    throw BoardError("/dev/parport0: permission denied. Add your user to the group lp.");
  }
};

TEST_F(Loop, APortThatCannotBeOpenedIsReportedAndTheRestWorks) {
  make_board = [this] { return std::make_unique<RefusingBoard>(traced_sim()); };
  keys.type("k");
  started().choose("READ CHIP").type("x").choose("QUIT TO DOS").type("z");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(keys.shots[0], 1),
            "/dev/parport0: permission denied. Add your user to the group lp.");
  EXPECT_EQ(row(keys.shots[0], 2), "Press any key to continue.");
  EXPECT_FALSE(velnor->board_started());
  EXPECT_EQ(wide_window(keys.shots.at(13)).at(1), std::string(no_port_text));
  EXPECT_EQ(row(keys.shots.back(), 1),
            "Turn the power off and remove the device from the socket. Press any key.");
}

// The simulated board without the LPT1 velnor.cfg selects: said at start as the commands
// say it, with no power prompt, and named by each chip screen.
class NoLpt1Board final : public test_support::ForwardingBoard {
 public:
  using ForwardingBoard::ForwardingBoard;
  platform::PortTable port_table() override { return {{0, ForwardingBoard::port_table().base[1]}}; }
};

TEST_F(Loop, AMissingPortIsSaidAtStartAndOnEachChipScreen) {
  make_board = [this] { return std::make_unique<NoLpt1Board>(traced_sim()); };
  keys.type("k").first_menu().choose("READ SIGNATURE").type("x");
  EXPECT_EQ(run(), -1);
  const Screen& first = keys.shots[0];
  EXPECT_EQ(row(first, 1).rfind("LPT1: there is no such printer port on this machine. Check ", 0),
            0u)
      << first.dump_text();
  EXPECT_NE(first.dump_text().find("select the other port."), std::string::npos);
  EXPECT_EQ(first.dump_text().find("Turn the power"), std::string::npos);
  EXPECT_EQ(row(keys.shots[1], 1).find("Turn the power"), std::string::npos) << "no prompt";
  EXPECT_FALSE(velnor->board_started());
  // The screen's closing prompt waits for its key.
  const Screen& closing = keys.shots.at(keys.shots.size() - 2);
  const std::vector<std::string> lines = signature_window(closing);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("LPT1: there is no such printer port on this machine.", 0), 0u)
      << closing.dump_text();
  EXPECT_EQ(closing.dump_text().find(no_port_text), std::string::npos);
  EXPECT_NE(lines.back().find("Press any key to return"), std::string::npos);
  EXPECT_EQ(bus_accesses(trace.str()), 0);
}

// start_port, for SELECT PORT.
TEST_F(Loop, StartPortStartsTheBoardFromNoPortInsideAWindow) {
  std::filesystem::remove(scratch / "velnor.cfg");
  keys.type("kab");
  run();  // start-up with no port, up to the menu
  Velnor& v = *velnor;
  ASSERT_FALSE(v.board_started());
  v.kit().setwindow(20, 5, 70, 20, 1, "Select port", 0x1E);
  keys.type("cd");
  v.start_port(platform::Lpt::lpt2);
  EXPECT_TRUE(v.board_started());
  EXPECT_EQ(v.port(), 0x278);
  EXPECT_EQ(settings(v).presentport, "LPT2: ");
  const std::vector<std::string> lines = window_lines(keys.shots.at(4), 20, 5, 70, 20);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1].rfind("velnor: simulated board, AT89C2051", 0), 0u);  // its first open
  EXPECT_EQ(lines[3], "Turn the power off and place the device in the so");
  EXPECT_EQ(port_b_words(trace.str(), 0x278), (std::vector<unsigned>{0xBE, 0x42}));
  EXPECT_NE(trace.str().find(" outb 067a 30"), std::string::npos);  // set_port_mode
  // Back to LPT1: the chip is released on LPT2 first.
  keys.type("ef");
  v.start_port(platform::Lpt::lpt1);
  EXPECT_EQ(port_b_words(trace.str(), 0x278).back(), 0x80u);
  EXPECT_EQ(port_b_words(trace.str(), 0x378), (std::vector<unsigned>{0xBE, 0x42}));
  EXPECT_EQ(v.port(), 0x378);
  EXPECT_EQ(settings(v).presentport, "LPT1: ");
}

TEST_F(Loop, StartPortWithoutABaseTouchesNothing) {
  make_board = [this] { return std::make_unique<RefusingBoard>(traced_sim()); };
  keys.type("kab");
  run();
  Velnor& v = *velnor;
  const int port = v.port();
  // The reason start_port refused with.
  const auto refusal = [&](platform::Lpt lpt) -> std::string {
    try {
      v.start_port(lpt);
    } catch (const BoardError& refused) {
      return refused.what();
    }
    return "started";
  };
  const std::size_t waits = keys.shots.size();
  const std::string no_base = refusal(platform::Lpt::lpt2);
  EXPECT_NE(no_base.find("LPT2: there is no such printer port"), std::string::npos) << no_base;
  EXPECT_EQ(keys.shots.size(), waits);  // no prompt
  EXPECT_EQ(v.port(), port);
  EXPECT_EQ(settings(v).presentport, "LPT1: ");
  // A port that cannot be opened: the platform's reason, the settings as they were.
  EXPECT_EQ(refusal(platform::Lpt::lpt1),
            "/dev/parport0: permission denied. Add your user to the group lp.");
  EXPECT_EQ(v.port(), port);
  EXPECT_FALSE(v.board_started());
}

}  // namespace
}  // namespace velnor::app::testing
