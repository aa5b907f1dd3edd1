// quillet at an interactive shell with job control, in a tmux pane: stopped with Ctrl-Z at
// a prompt and brought back with fg, its key wait takes single keys again.
#include <gtest/gtest.h>

#include <string>

#include "tests/quillet/quillet_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace velnor::quillet::testing {
namespace {

using QuilletPane = test_support::TmuxPane;

TEST_F(QuilletPane, ContinuedAfterAStopTakesSingleKeysAgain) {
  if (test_support::run("command -v bash").empty()) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  dir.write("velnor.cfg", "1");
  dir.write("prog.hex", hex_file({0x12, 0x34}));
  start("env PS1=pane: bash --norc --noprofile -i");
  send("'cd " + dir.path().string() + " && VELNOR_BOARD=sim:clock=virtual,state=chip.bin " +
       QUILLET_PATH " prog 2 n' Enter");
  ASSERT_TRUE(at("place the device in the socket. Press any key.", "C-z")) << capture();
  ASSERT_TRUE(at("Stopped", "fg Enter")) << capture();
  // One key, no line end: only a wait in its own mode again takes it.
  ASSERT_TRUE(at("pane:fg", "k")) << capture();
  ASSERT_TRUE(at("Turn the power on. Press any key.", "k")) << capture();
  ASSERT_TRUE(at("from the socket. Press any key.", "k")) << capture();
  ASSERT_TRUE(at("AT89C4051 programmer", "'echo quillet-ended $?' Enter")) << capture();
  EXPECT_TRUE(wait_for_text("quillet-ended 0")) << capture();
  expect_terminal_usable();
}

}  // namespace
}  // namespace velnor::quillet::testing
