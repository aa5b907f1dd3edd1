// The whole of velnor on a real terminal and the simulated board: the port chosen, a HEX
// file picked with the arrow keys, programmed, verified, read back and written to a BIN
// file; then quillet finds the port velnor chose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tests/velnor/menu_keys.h"

namespace velnor::app {
namespace {

namespace fs = std::filesystem;
using test_support::run;
using testing::menu_keys;

using test_support::read_bytes;

using VelnorPane = test_support::TmuxPane;

TEST_F(VelnorPane, LoadsProgramsVerifiesReadsAndWritesOnTheSim) {
  test_support::TempDir dir;
  const fs::path source = fs::path(std::getenv("VELNOR_SOURCE_DIR")) / "examples" / "blink.hex";
  fs::copy_file(source, dir / "blink.hex");
  dir.write("alarm.hex", ":00000001FF\n");  // sorts first, so blink.hex needs an arrow
  const std::string board = "sim:clock=virtual,state=" + (dir / "chip.state").string();
  start("sh -c 'cd " + dir.path().string() + " && VELNOR_BOARD=" + board + " " VELNOR_PATH +
        "; echo velnor-ended \\$?; exec sh'");

  // No velnor.cfg yet: said, then the two power prompts.
  ASSERT_TRUE(at("Unable to find configuration file!", "k")) << capture();
  ASSERT_TRUE(at("Turn the power off and place the device in the socket.", "k")) << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(at("QUIT TO DOS", menu_keys("READ SIGNATURE", "SELECT PORT"))) << capture();
  ASSERT_TRUE(wait_for_text("Select printer port")) << capture();
  send("Down Enter");
  // The prompts inside the window, which wraps them.
  ASSERT_TRUE(at("Turn the power off and place", "k")) << capture();
  ASSERT_TRUE(at("Turn the power on.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("The selected printer port is LPT2:  0278H")) << capture();

  // blink.hex is the second name.
  send(menu_keys("SELECT PORT", "LOAD HEX FILE"));
  ASSERT_TRUE(at("blink.hex", "Right Enter")) << capture();
  ASSERT_TRUE(wait_for_text("The current file loaded is blink.hex")) << capture();

  send(menu_keys("LOAD HEX FILE", "PROGRAM CHIP"));
  ASSERT_TRUE(at("Press any key to return.", "k")) << capture();
  ASSERT_TRUE(
      wait_for([&] { return capture().find("Programming code data") == std::string::npos; }));
  send(menu_keys("PROGRAM CHIP", "VERIFY"));
  ASSERT_TRUE(at("All locations verify OK.", "k")) << capture();
  ASSERT_TRUE(wait_for([&] { return capture().find("verify OK") == std::string::npos; }));
  send(menu_keys("VERIFY", "READ CHIP"));
  ASSERT_TRUE(at("transferred to memory.", "k")) << capture();
  ASSERT_TRUE(
      wait_for([&] { return capture().find("transferred to memory") == std::string::npos; }));
  send(menu_keys("READ CHIP", "WRITE BIN FILE"));
  ASSERT_TRUE(at("Enter drive:path filename.ext:-", "out.bin Enter")) << capture();
  ASSERT_TRUE(at("to file out.bin.", "k")) << capture();
  ASSERT_TRUE(wait_for([&] { return capture().find("to file out.bin.") == std::string::npos; }));
  send(menu_keys("WRITE BIN FILE", "QUIT TO DOS"));
  ASSERT_TRUE(at("Turn the power off and remove the device from the socket.", "k")) << capture();
  ASSERT_TRUE(wait_for_text("velnor-ended 0")) << capture();

  image::FileImage expected{0x00};
  expected.clear_data(2048);
  std::ifstream hex(source, std::ios::binary);
  image::hex_to_bin(expected, hex, {2048, 4096});
  const std::vector<std::uint8_t> image = expected.device_bytes(2048);
  EXPECT_EQ(read_bytes(dir / "out.bin"), image);
  std::vector<std::uint8_t> chip = read_bytes(dir / "chip.state");
  ASSERT_GE(chip.size(), 2048u);
  chip.resize(2048);
  EXPECT_EQ(chip, image);
  EXPECT_EQ(dir.read("velnor.cfg"), "2");

  // quillet, with no terminal of its own, reads its keys from standard input.
  const std::string quillet =
      run("cd " + dir.path().string() + " && printf kkkkkkkk | VELNOR_BOARD=" + board +
          " setsid -w " QUILLET_PATH " blink 2 n 2>&1; echo status $?");
  EXPECT_NE(quillet.find("Using LPT2:"), std::string::npos) << quillet;
  EXPECT_NE(quillet.find("All locations verify OK."), std::string::npos) << quillet;
  EXPECT_NE(quillet.find("status 0"), std::string::npos) << quillet;
}

}  // namespace
}  // namespace velnor::app
