// The board's port opened for every front end, with one wording of each fault.
#include <string>

#include "image/hex_text.h"

#include "programmer/board_settings.h"
#include "tests/platform/fakes.h"
#include "tests/programmer/programmer_fixture.h"
#include "tests/support/forwarding_board.h"

namespace velnor::programmer::testing {
namespace {

// Each test declares dir and messages before its Programmer, so both outlive the board that keeps
// its state file in dir and is given messages.
std::unique_ptr<platform::Board> board_on(const std::string& options, test_support::TempDir& dir,
                                          std::ostream& messages) {
  return std::make_unique<sim::SimBoard>(
      sim::parse_options(options + ",clock=virtual,state=" + (dir.path() / "chip").string()),
      messages);
}

// quillet and the full-screen program keep the programmer's bus sequences in either
// profile; the fast one changes their waits alone.
TEST(Programmer, QuilletsAndTheScreensTimingKeepsTheSpecifiedBus) {
  // The null entry stands for a setting that was not given. Its cast is needed because a braced
  // list deduces one element type, and a bare nullptr would clash with the string literals.
  for (const char* setting : {static_cast<const char*>(nullptr), "standard", "fast"}) {
    SCOPED_TRACE(setting == nullptr ? "unset" : setting);
    EXPECT_EQ(timing_of(setting).bus, driver::Bus::specified);
  }
  // The loop alone would also pass if "fast" were ignored; this ties that word to the fast
  // profile's own value.
  EXPECT_EQ(timing_of("fast").bus_read, driver::fast_timing.bus_read);
}

TEST(Programmer, OpensTheChosenPortAndSaysWhichItIs) {
  test_support::TempDir dir;
  std::ostringstream messages;
  Programmer programmer(board_on("chip=2051", dir, messages), driver::standard_timing);
  // A base of 0 means no port is open; the fault tests below rely on the same value after a
  // refusal.
  EXPECT_EQ(programmer.base(), 0);
  platform::PortChoice choice;
  choice.lpt = platform::Lpt::lpt2;
  programmer.open(choice, test_remedies);
  // The expected base comes from the board's own table, so no address is fixed here.
  EXPECT_EQ(programmer.base(), programmer.base_of(platform::Lpt::lpt2));
  EXPECT_EQ(programmer.port_text(), "LPT2 (simulated board, I/O base " +
                                        image::address_text(static_cast<std::uint64_t>(programmer.base())) + ")");
}

// A machine with LPT1 only.
struct OnePortBoard final : test_support::ForwardingBoard {
  using ForwardingBoard::ForwardingBoard;
  // Entry 1 is LPT2, and a base of 0 marks it as absent. The other entries stay as the wrapped
  // board gives them, so LPT1 remains.
  platform::PortTable port_table() override {
    platform::PortTable table = ForwardingBoard::port_table();
    table.base[1] = 0;
    return table;
  }
};

TEST(Programmer, APortFaultIsSaidOnceWithTheFrontEndsRemedy) {
  test_support::TempDir dir;
  std::ostringstream messages;
  Programmer programmer(std::make_unique<OnePortBoard>(board_on("chip=2051", dir, messages)),
                        driver::standard_timing);
  // Left without an lpt, this is the choice of a configuration that names no port.
  platform::PortChoice none;
  try {
    programmer.open(none, test_remedies);
    // Without this, an open that wrongly succeeded would skip the catch and let the test pass.
    ADD_FAILURE() << "opened";
  } catch (const BoardError& refused) {
    // The closing "name one." is the second text of test_remedies; the missing-port fault below
    // ends with the first, "try the other one."
    EXPECT_STREQ(refused.what(),
                 "velnor.cfg names no printer port: its first character must be 1 (LPT1) or 2 "
                 "(LPT2). name one.");
  }
  try {
    // The same Programmer is used again, so this also checks that a refused open does not spoil
    // the next attempt.
    programmer.open(platform::Lpt::lpt2, test_remedies);
    ADD_FAILURE() << "opened";
  } catch (const BoardError& refused) {
    EXPECT_STREQ(refused.what(),
                 "LPT2: there is no such printer port on this machine. Check that the port is "
                 "fitted and enabled, or try the other one.");
  }
  EXPECT_EQ(programmer.base(), 0) << "nothing was opened";
}

// A real board on a machine whose kernel lists no port: the fault says how to get one,
// and how to try without a board.
TEST(Programmer, NoPortAtAllNamesTheSimulatedBoard) {
  const platform::testing::FakeSystem machine;
  // The real LinuxBoard runs here, but over the fake machine's roots and fake port access.
  auto board = std::make_unique<platform::LinuxBoard>(
      platform::Backend::automatic,
      platform::testing::fake_machine(machine.roots(),
                                      std::make_shared<platform::testing::FakePpdev>(),
                                      std::make_shared<platform::testing::FakeDirect>()));
  Programmer programmer(std::move(board), driver::standard_timing);
  try {
    programmer.open(platform::Lpt::lpt1, test_remedies);
    ADD_FAILURE() << "opened";
  } catch (const BoardError& refused) {
    // The directory in the text varies with the fake machine, so the message is built at run time.
    // The temporary string behind c_str() lives until the comparison is done.
    EXPECT_STREQ(refused.what(),
                 ("LPT1: there is no such printer port on this machine. Check that the port "
                  "is fitted and enabled, or try the other one. The kernel lists no parallel "
                  "port at all (nothing in " + machine.parports().string() +
                  "): where the machine has one, enable it in the BIOS set-up and load its "
                  "driver (sudo modprobe parport_pc). To try the programs without a board, "
                  "use the simulated one: VELNOR_BOARD=sim.").c_str());
  }
  EXPECT_EQ(programmer.base(), 0) << "nothing was opened";
}

}  // namespace
}  // namespace velnor::programmer::testing
