// A port that cannot be had, as velnor COMMAND says it: on machines of fakes (the
// kernel's /dev, /sys and /proc, its ppdev calls), each fault is told apart and says what
// to do, by `velnor check` and by the other commands alike, with status 3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/run.h"
#include "platform/linux_board.h"
#include "tests/commands/kept_io.h"
#include "tests/platform/fakes.h"
#include "tests/support/temp_dir.h"

namespace velnor::commands::testing {
namespace {

using platform::testing::FakeDirect;
using platform::testing::FakePpdev;
using platform::testing::FakeSystem;

// One row of the table below. `what` becomes the test's name, so it has to be unique and made of
// letters, digits and underscores; `words` need only occur somewhere in the output.
struct Fault {
  const char* what;
  std::vector<std::string> args;
  // A plain function pointer: the lambdas given here can capture nothing, so a case reaches the
  // fakes only through these two arguments.
  void (*setup)(FakePpdev&, const FakeSystem&);
  const char* words;
};

// LPT1 listed, its device there but for what the case takes away.
void lpt1(const FakeSystem& machine) {
  // Index 0 goes with /dev/parport0 and `--port 1`. The numbers are decimal: 888 is 378H, the
  // port's base, and 1912 is 778H, 400H above it.
  machine.port(0, "888\t1912\n");
  machine.module("ppdev");
}

class PortFault : public ::testing::TestWithParam<Fault> {};

TEST_P(PortFault, IsSaidWithWhatToDo) {
  const test_support::TempDir dir;
  const FakeSystem machine;
  auto ppdev = std::make_shared<FakePpdev>();
  auto direct = std::make_shared<FakeDirect>();
  direct->own_euid = 1000;  // no direct port access to fall back on
  // The faults must be in place before run_command, which makes the board from these same fakes.
  GetParam().setup(*ppdev, machine);
  Environment env;
  env.config = dir / "velnor.cfg";
  // Captures by reference, which holds because the fakes outlive the run_command call below.
  env.make_board = [&]() -> std::unique_ptr<platform::Board> {
    return std::make_unique<platform::LinuxBoard>(
        platform::Backend::automatic, platform::testing::fake_machine(machine.roots(), ppdev, direct));
  };
  KeptIo console;
  EXPECT_EQ(run_command(GetParam().args, console, env), 3) << console.said();
  // The prefix carries the command's own name, so the `id` case must say "velnor id: unusable: ".
  EXPECT_THAT(console.said(), ::testing::HasSubstr("velnor " + GetParam().args.front() +
                                                   ": unusable: "));
  EXPECT_THAT(console.said(), ::testing::HasSubstr(GetParam().words));
}

const std::vector<std::string> check{"check", "--port", "1", "--yes"};

INSTANTIATE_TEST_SUITE_P(
    Machines, PortFault,
    ::testing::Values(
        Fault{"no_port", check, [](FakePpdev&, const FakeSystem&) {},
              "To try the programs without a board, use the simulated one: VELNOR_BOARD=sim."},
        Fault{"no_ppdev", check,
              [](FakePpdev& s, const FakeSystem& m) {
                // Listed as lpt1 does it, but without the ppdev module; that absence goes with the
                // ENOENT on opening the device.
                m.port(0, "888\t1912\n");
                s.open_errors["/dev/parport0"] = ENOENT;
              },
              "the ppdev module is not loaded, so the port has no device. Load it (sudo "
              "modprobe ppdev"},
        Fault{"not_in_lp", check,
              [](FakePpdev& s, const FakeSystem& m) {
                lpt1(m);
                s.open_errors["/dev/parport0"] = EACCES;
              },
              "permission denied: /dev/parport0 belongs to the group lp. Add your user to it "
              "(sudo usermod -aG lp $USER), then log in again"},
        Fault{"held_by_lp", check,
              [](FakePpdev& s, const FakeSystem& m) {
                lpt1(m);
                // The open succeeds here and only the claim fails. ENXIO is the same in each held
                // case, so the holder has to be told from what is registered on the port and which
                // programs have it open.
                m.registered(0, "lp");
                s.claim_error = ENXIO;
              },
              "the port is held by the printer driver lp. Free it (sudo modprobe -r lp"},
        Fault{"held_by_program", check,
              [](FakePpdev& s, const FakeSystem& m) {
                lpt1(m);
                m.registered(0, "ppdev0");
                // Linux gives no pid above 4194304, so this one cannot match a live process.
                m.program(99999999, "minicom", "/dev/parport0");
                s.claim_error = ENXIO;
              },
              "the port is held by another program: minicom (pid 99999999). Close it"},
        Fault{"id_held", {"id", "--port", "1", "--yes"},
              [](FakePpdev& s, const FakeSystem& m) {
                lpt1(m);
                // Unlike held_by_program, nothing is registered on the port, yet the program must
                // still be named.
                m.program(99999999, "minicom", "/dev/parport0");
                s.claim_error = ENXIO;
              },
              "minicom (pid 99999999)"},
        Fault{"blank_no_ppdev", {"blank", "--port", "1", "--yes"},
              [](FakePpdev& s, const FakeSystem& m) {
                // The fault of no_ppdev again, reached through a command other than `check`.
                m.port(0, "888\t1912\n");
                s.open_errors["/dev/parport0"] = ENOENT;
              },
              "sudo modprobe ppdev"}),
    [](const auto& test) { return std::string(test.param.what); });

}  // namespace
}  // namespace velnor::commands::testing
