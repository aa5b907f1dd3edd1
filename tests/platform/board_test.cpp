/*
 * Runs the setting parser, make_board and LinuxBoard without a real port. The setting tests walk
 * the tables in board_cases.h; the make_board tests pass in lambdas that note when they are
 * called, which shows what happens before a refusal. The LinuxBoard tests set errors and the
 * effective uid on shared fakes, open a port, then compare the fakes' call logs or the text of the
 * BoardError. Those logs run on until cleared, so a test that wants only the later calls clears
 * them first.
 */
#include "platform/board.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/board_cases.h"
#include "tests/platform/fakes.h"
#include "platform/board_setting.h"
#include "platform/error.h"
#include "platform/linux_board.h"
#include "platform/trace.h"
#include "tests/support/temp_dir.h"

namespace velnor::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeDirect;
using testing::FakePpdev;
using testing::FakeSystem;

// A board that only says it was made, and with which options.
class StubBoard final : public Board {
 public:
  explicit StubBoard(std::string given) : options(std::move(given)) {}
  PortTable port_table() override { return {}; }
  // Throws because the stub has no PortIo to return a reference to.
  PortIo& open(Lpt) override { throw BoardError("stub"); }
  Clock& clock() override { return clock_; }
  std::string name() const override { return "sim"; }
  bool simulated() const override { return true; }
  std::string options;

 private:
  VirtualClock clock_;
};

TEST(BoardSetting, AcceptedForms) {
  for (const cases::AcceptedSetting& c : cases::accepted_settings) {
    const BoardSetting s = parse_board_setting(c.text);
    EXPECT_EQ(s.kind, c.kind) << (c.text ? c.text : "(unset)");
    EXPECT_EQ(s.sim_options, c.options) << (c.text ? c.text : "(unset)");
  }
}

TEST(BoardSetting, AnythingElseNamesTheAcceptedForms) {
  for (const char* text : cases::refused_settings) {
    try {
      parse_board_setting(text);
      // ADD_FAILURE records the failure and carries on, where FAIL would return, so the remaining
      // texts are still tried.
      ADD_FAILURE() << text << " accepted";
    } catch (const BoardError& e) {
      EXPECT_THAT(e.what(), HasSubstr("auto, ppdev, direct, sim[:key=value,...]")) << text;
      EXPECT_THAT(e.what(), HasSubstr(std::string("VELNOR_BOARD=") + text));
    }
  }
}

TEST(MakeBoard, HandsTheSimOptionsToTheFactory) {
  std::vector<std::string> asked;
  const SimFactory sim = [&](std::string_view options) {
    asked.emplace_back(options);
    return std::make_unique<StubBoard>(std::string(options));
  };
  // The trace path is null here and empty in the next call. Neither asks for a trace, so the
  // missing waveform writer does not matter.
  auto plain = make_board("sim", nullptr, sim, {});
  auto with_options = make_board("sim:chip=none,fault=busy", "", sim, {});
  // Both entries are there as soon as make_board returns, so it calls the factory itself. "sim"
  // hands over an empty string, the other setting just the part after the colon.
  EXPECT_THAT(asked, ElementsAre("", "chip=none,fault=busy"));
  EXPECT_TRUE(with_options->simulated());
}

TEST(MakeBoard, RefusesUnbuiltSimAndBadSettingsBeforeFactories) {
  // Calling an empty std::function throws std::bad_function_call, which is no BoardError, so
  // make_board has to test for a missing factory before it calls one.
  EXPECT_THROW(make_board("sim", nullptr, SimFactory{}, {}), BoardError);
  bool made = false;
  const SimFactory sim = [&](std::string_view) {
    made = true;
    return std::make_unique<StubBoard>("");
  };
  EXPECT_THROW(make_board("bogus", nullptr, sim, {}), BoardError);
  EXPECT_FALSE(made);
}

// The waveform is the front end's to give: with none, a .vcd trace is refused before the
// board is made; a text trace never asks for it.
TEST(MakeBoard, AVcdTraceTakesTheWaveformWriter) {
  // A fresh directory, so that the checks for run.vcd see only what make_board did.
  const test_support::TempDir dir;
  int boards = 0;
  const SimFactory sim = [&](std::string_view) {
    ++boards;
    return std::make_unique<StubBoard>("");
  };
  int writers = 0;
  const TraceWriter waveform = [&](std::ostream& out) {
    ++writers;
    // A text trace will do as the result, since the test counts calls and does not look at what is
    // written.
    return make_text_trace(out);
  };
  const std::string vcd = (dir / "run.vcd").string();
  EXPECT_THROW(make_board("sim", vcd.c_str(), sim, {}), BoardError);
  EXPECT_EQ(boards, 0);
  // The refusal also comes before the trace file is created.
  EXPECT_FALSE(std::filesystem::exists(vcd));
  // The temporary string behind c_str() lives until the end of the full expression, which covers
  // the whole make_board call.
  make_board("sim", (dir / "run.txt").string().c_str(), sim, waveform);
  EXPECT_EQ(writers, 0);
  make_board("sim", vcd.c_str(), sim, waveform);
  EXPECT_EQ(writers, 1);
  EXPECT_TRUE(std::filesystem::exists(vcd));
}

// Making the board opens no device, so this runs on a machine without a port. An automatic board
// is called "auto" until an open settles the backend; a build without the direct backend refuses
// it here, not at open.
TEST(MakeBoard, RealBackendsTouchNothingUntilOpened) {
  EXPECT_EQ(make_board("ppdev", nullptr, {}, {})->name(), "ppdev");
  EXPECT_EQ(make_board(nullptr, nullptr, {}, {})->name(), "auto");
  if (direct_built()) {
    EXPECT_EQ(make_board("direct", nullptr, {}, {})->name(), "direct");
  } else {
    EXPECT_THROW(make_board("direct", nullptr, {}, {}), BoardError);
  }
}

// The backend choice of LinuxBoard, against fakes of the kernel.
class Automatic : public ::testing::Test {
 protected:
  Automatic() {
    // Base and high base in decimal, as the kernel prints them: 888 is 0x378 and 1912 is 0x778.
    // Port 1 below is 632, 0x278, with 0 for no high base.
    proc.port(0, "888\t1912\n");
    proc.port(1, "632\t0\n");
  }
  // Builds a new board over the same two fakes, so a test can still read their logs through the
  // fixture.
  std::unique_ptr<LinuxBoard> board(Backend backend) {
    return std::make_unique<LinuxBoard>(backend, testing::fake_machine(proc.roots(), ppdev, direct));
  }
  FakeSystem proc;
  std::shared_ptr<FakePpdev> ppdev = std::make_shared<FakePpdev>();
  std::shared_ptr<FakeDirect> direct = std::make_shared<FakeDirect>();
};

TEST_F(Automatic, UsesPpdevWhenTheDeviceOpens) {
  // Root could have used direct I/O too, so the empty direct log below shows that ppdev is tried
  // first.
  direct->own_euid = 0;
  auto b = board(Backend::automatic);
  PortIo& io = b->open(Lpt::lpt1);
  io.outb(0x378, 0x55);
  EXPECT_EQ(b->name(), "ppdev");
  EXPECT_EQ(ppdev->calls().back(), "PPWDATA 55");
  EXPECT_TRUE(direct->calls.empty());
  EXPECT_EQ(b->port_table().base[0], 0x378);
  EXPECT_EQ(b->port_table().base[1], 0x278);
}

TEST_F(Automatic, FallsBackToDirectForRoot) {
  // LPT2 is parport1. The device fails to open and the uid is 0, the two conditions for falling
  // back to direct.
  ppdev->open_errors["/dev/parport1"] = ENOENT;
  direct->own_euid = 0;
  auto b = board(Backend::automatic);
  PortIo& io = b->open(Lpt::lpt2);
  io.outb(0x27A, 0x04);
  EXPECT_EQ(b->name(), "direct");
  // One ioperm for the three registers from 0x278 and none for an ECR, because the fixture lists
  // port 1 with a high base of 0.
  EXPECT_THAT(direct->calls, ElementsAre("ioperm 278 3", "outb 27a 04"));
}

TEST_F(Automatic, OtherwiseSaysToJoinThePortsGroup) {
  ppdev->open_errors["/dev/parport0"] = EACCES;
  direct->own_euid = 1000;
  auto b = board(Backend::automatic);
  try {
    b->open(Lpt::lpt1);
    FAIL() << "opened";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("LPT1 (/dev/parport0)"));
    EXPECT_THAT(e.what(), HasSubstr("(sudo usermod -aG lp $USER), then log in again"));
  }
  // For a user who is not root, ioperm is not even attempted.
  EXPECT_TRUE(direct->calls.empty());
}

TEST_F(Automatic, OpeningAnotherPortReleasesTheFirst) {
  auto b = board(Backend::ppdev);
  b->open(Lpt::lpt1);
  ppdev->forget();
  b->open(Lpt::lpt2);
  // The fake gives parport0 descriptor 7 and parport1 descriptor 8, so "close 7" is the first
  // port's. It must come before the second open.
  EXPECT_THAT(ppdev->calls(), ElementsAre("PPRELEASE", "close 7", "open /dev/parport1",
                                          "PPGETMODES", "PPEXCL", "PPCLAIM"));
}

// A port card's port named by its device: ppdev, at the base the kernel lists.
TEST_F(Automatic, AParportDeviceOpensThroughPpdevAtItsListedBase) {
  proc.port(2, "53264\t53256\n");  // 0xD010
  for (const Backend backend : {Backend::automatic, Backend::ppdev}) {
    auto b = board(backend);
    // Drops what the board of the previous round logged, so the expected list starts at this
    // round's open.
    ppdev->forget();
    EXPECT_EQ(b->parport_base(2), 0xD010);
    PortIo& io = b->open_parport(2);
    io.outb(0xD010, 0x42);
    EXPECT_THAT(ppdev->calls(), ElementsAre("open /dev/parport2", "PPGETMODES", "PPEXCL",
                                            "PPCLAIM", "PPWDATA 42"));
    EXPECT_EQ(b->name(), "ppdev");
  }
  EXPECT_TRUE(direct->calls.empty());
}

TEST_F(Automatic, AParportDeviceIsRefusedUnlistedOrForDirect) {
  try {
    // The fixture lists ports 0 and 1 only.
    board(Backend::automatic)->open_parport(5);
    FAIL() << "opened";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/dev/parport5: the kernel lists no such port"));
  }
  if (!direct_built()) return;
  try {
    // Port 0 is listed, so the refusal comes from the backend and not from the list.
    board(Backend::direct)->open_parport(0);
    FAIL() << "opened";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("needs ppdev"));
  }
  EXPECT_TRUE(ppdev->calls().empty());
  EXPECT_TRUE(direct->calls.empty());
}

}  // namespace
}  // namespace velnor::platform

namespace velnor::platform {
namespace {

using ::testing::HasSubstr;
using testing::FakeDirect;
using testing::FakePpdev;
using testing::FakeSystem;

// What follows a port the machine does not have: the ports the kernel lists, or, with
// none, how to get one and the simulated board to try without.
struct MissingPort {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  const char* what;
  std::vector<std::pair<int, const char*>> ports;  // parportN, its base-addr
  const char* advice;
};

class NoPort : public ::testing::TestWithParam<MissingPort> {};

TEST_P(NoPort, SaysWhatTheKernelLists) {
  const FakeSystem machine;
  for (const auto& [number, base] : GetParam().ports) machine.port(number, base);
  LinuxBoard board(Backend::automatic,
                   testing::fake_machine(machine.roots(), std::make_shared<FakePpdev>(),
                                         std::make_shared<FakeDirect>()));
  EXPECT_THAT(board.missing_port_advice(), HasSubstr(GetParam().advice));
  // A port named by its device says the same.
  try {
    // None of the machines lists parport5, so this fails for each of them.
    board.open_parport(5);
    FAIL() << "opened";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("/dev/parport5: "));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().advice));
  }
}

// The first two machines are alike and check two parts of one message. The first part stops at
// "(nothing in " because the path after it is the temporary tree's. A port beyond the LPT names,
// such as parport3, is shown by its device alone.
INSTANTIATE_TEST_SUITE_P(
    Machines, NoPort,
    ::testing::Values(
        MissingPort{"none", {},
                    "The kernel lists no parallel port at all (nothing in "},
        MissingPort{"none_try_sim", {},
                    "(sudo modprobe parport_pc). To try the programs without a board, use "
                    "the simulated one: VELNOR_BOARD=sim."},
        // A port whose base the kernel gives as 0 is not there.
        MissingPort{"lpt2_only", {{0, "0\t0\n"}, {1, "632\t0\n"}},
                    "The kernel lists LPT2 (/dev/parport1)."},
        MissingPort{"lpt1_and_a_card", {{0, "888\t1912\n"}, {3, "53264\t53256\n"}},
                    "The kernel lists LPT1 (/dev/parport0) and /dev/parport3."}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(AutomaticWithoutPpdev, SaysToLoadItAndJoinLp) {
  const FakeSystem machine;
  machine.port(0, "888\t1912\n");
  auto ppdev = std::make_shared<FakePpdev>();
  // The kernel lists the port but its device is absent, which is reported as ppdev not loaded;
  // EACCES would lead to the advice about the group alone.
  ppdev->open_errors["/dev/parport0"] = ENOENT;
  auto direct = std::make_shared<FakeDirect>();
  direct->own_euid = 1000;
  LinuxBoard board(Backend::automatic, testing::fake_machine(machine.roots(), ppdev, direct));
  try {
    board.open(Lpt::lpt1);
    FAIL() << "opened";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("LPT1 (/dev/parport0): the ppdev module is not loaded"));
    EXPECT_THAT(e.what(), HasSubstr("sudo modprobe ppdev"));
    EXPECT_THAT(e.what(), HasSubstr("port's group (usually lp)"));
  }
  EXPECT_TRUE(direct->calls.empty());
}

}  // namespace
}  // namespace velnor::platform
