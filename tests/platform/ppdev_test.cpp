#include "platform/ppdev.h"

#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/fakes.h"
#include "platform/error.h"

namespace velnor::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakePpdev;
using testing::FakeSystem;

constexpr std::uint16_t BASE = 0x378;

class Ppdev : public ::testing::Test {
 protected:
  FakePpdev sys;
};

TEST_F(Ppdev, ChecksModesThenClaimsExclusivelyAndReleases) {
  {
    PpdevPort port(sys, 1, 0x278);
    EXPECT_THAT(sys.calls(),
                ElementsAre("open /dev/parport1", "PPGETMODES", "PPEXCL", "PPCLAIM"));
    sys.forget();
  }
  EXPECT_THAT(sys.calls(), ElementsAre("PPRELEASE", "close 8"));
}

// A read select, its strobe, then a write select: the lines turn to inputs before the
// read strobe, and back to outputs only once /RD has been released.
TEST_F(Ppdev, DirectionBitBecomesDatadirOnlyWhenItChanges) {
  PpdevPort port(sys, 0, BASE);
  sys.forget();
  port.outb(BASE + 2, 0x28);
  port.outb(BASE + 2, 0x2A);
  port.outb(BASE + 2, 0x08);
  port.outb(BASE + 2, 0x09);
  EXPECT_THAT(sys.calls(), ElementsAre("PPDATADIR 1", "PPWCONTROL 08", "PPWCONTROL 0a",
                                       "PPWCONTROL 08", "PPDATADIR 0", "PPWCONTROL 09"));
}

TEST_F(Ppdev, FirstControlWriteStatesTheDirection) {
  PpdevPort port(sys, 0, BASE);
  sys.forget();
  port.outb(BASE + 2, 0x0C);
  EXPECT_THAT(sys.calls(), ElementsAre("PPWCONTROL 0c", "PPDATADIR 0"));
}

TEST_F(Ppdev, MapsTheDriversRegisterAccesses) {
  sys.read_value = 0x1E;
  PpdevPort port(sys, 0, BASE);
  sys.forget();
  port.outb(BASE + 0x402, 0x30);    // ECR: claiming already set byte mode
  port.outb(BASE, 0x42);            // data
  port.outw(BASE, 0x00FF);          // data, and the status half dropped
  port.outb(BASE + 2, 0xD4);        // only bits 0-3 reach the lines
  EXPECT_EQ(port.inb(BASE), 0x1E);  // data read back
  EXPECT_THAT(sys.calls(), ElementsAre("PPWDATA 42", "PPWDATA ff", "PPWCONTROL 04",
                                       "PPDATADIR 0", "PPRDATA"));
}

TEST_F(Ppdev, AnyOtherAddressIsAProgramFault) {
  PpdevPort port(sys, 0, BASE);
  sys.forget();
  EXPECT_THROW(port.outb(BASE + 3, 0), BoardError);
  EXPECT_THROW(port.outb(BASE - 1, 0), BoardError);
  EXPECT_THROW(port.outb(0x80, 0), BoardError);
  EXPECT_THROW(port.inb(BASE + 1), BoardError);
  EXPECT_THROW(port.inb(BASE + 2), BoardError);
  EXPECT_TRUE(sys.calls().empty());
}

// What the port's faults say, told apart by what the kernel shows (a fake /dev, /sys
// and /proc): each names the port and what to do.
struct ClaimFailure {
  const char* what;
  void (*setup)(FakePpdev&, const FakeSystem&);
  const char* advice;
};

class PpdevClaim : public ::testing::TestWithParam<ClaimFailure> {};

TEST_P(PpdevClaim, NamesPortAndWhatToDo) {
  FakePpdev sys;
  const FakeSystem machine;
  GetParam().setup(sys, machine);
  try {
    PpdevPort port(sys, 0, BASE,
                   {.claim_limit = std::chrono::milliseconds{0}, .roots = machine.roots()});
    FAIL() << "the port was opened";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("LPT1 (/dev/parport0)"));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().advice));
  }
  const auto calls = sys.calls();
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains(HasSubstr("PPWCONTROL"))));
  // Whatever was opened is closed again.
  if (calls.size() > 1) {
    EXPECT_EQ(calls.back(), "close 7");
  }
}

// A pid no process of the machine has (above any pid_max), for a program of the fake /proc.
constexpr int OTHER_PID = 99999999;

INSTANTIATE_TEST_SUITE_P(
    Errors, PpdevClaim,
    ::testing::Values(
        // The device's group cannot be told without the device: lp, Debian's.
        ClaimFailure{"no_permission",
                     [](FakePpdev& s, const FakeSystem&) {
                       s.open_errors["/dev/parport0"] = EACCES;
                     },
                     "the group lp. Add your user to it (sudo usermod -aG lp $USER), then "
                     "log in again"},
        ClaimFailure{"no_ppdev",
                     [](FakePpdev& s, const FakeSystem&) {
                       s.open_errors["/dev/parport0"] = ENOENT;
                     },
                     "the ppdev module is not loaded, so the port has no device. Load it "
                     "(sudo modprobe ppdev"},
        ClaimFailure{"no_device",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.open_errors["/dev/parport0"] = ENOENT;
                       m.module("ppdev");
                     },
                     "ppdev is loaded, but there is no /dev/parport0: udev made no device"},
        ClaimFailure{"builtin_no_device",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.open_errors["/dev/parport0"] = ENOENT;
                       m.char_devices("Character devices:\n  1 mem\n 99 ppdev\n");
                     },
                     "ppdev is loaded, but there is no /dev/parport0"},
        ClaimFailure{"no_port_behind",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.open_errors["/dev/parport0"] = ENXIO;
                       m.module("ppdev");
                     },
                     "/dev/parport0 has no port behind it"},
        ClaimFailure{"held_by_lp",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.claim_error = ENXIO;
                       m.registered(0, "lp");
                     },
                     "held by the printer driver lp. Free it (sudo modprobe -r lp; to keep "
                     "it from loading, put the line \"blacklist lp\" in a file of "
                     "/etc/modprobe.d/)"},
        ClaimFailure{"held_by_program",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.claim_error = ENXIO;
                       m.registered(0, "ppdev0");
                       m.program(OTHER_PID, "minicom", "/dev/parport0");
                     },
                     "held by another program: minicom (pid 99999999). Close it"},
        ClaimFailure{"busy_program",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.claim_error = EBUSY;
                       m.program(OTHER_PID, "minicom", "/dev/parport0");
                     },
                     "held by another program: minicom (pid 99999999)"},
        ClaimFailure{"program_unseen",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.claim_error = ENXIO;
                       m.registered(0, "ppdev0");
                     },
                     "through ppdev, one this user may not see (sudo fuser -v /dev/parport0 "
                     "names it)"},
        ClaimFailure{"held_by_driver",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.claim_error = ENXIO;
                       m.registered(0, "ppa");
                     },
                     "held by the kernel's ppa driver"},
        // Neither this program's own descriptor nor another port's holder is the one.
        ClaimFailure{"held_unknown",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.claim_error = ENXIO;
                       m.program(static_cast<int>(::getpid()), "velnor", "/dev/parport0");
                       m.program(OTHER_PID, "minicom", "/dev/parport1");
                     },
                     "held by another driver (usually the printer driver lp: sudo modprobe "
                     "-r lp frees it) or program (sudo fuser -v /dev/parport0 names it)"},
        ClaimFailure{"not_bidirectional",
                     [](FakePpdev& s, const FakeSystem&) { s.modes = PARPORT_MODE_PCSPP; },
                     "cannot turn its data lines around"},
        ClaimFailure{"in_use_by_program",
                     [](FakePpdev& s, const FakeSystem& m) {
                       s.claim_blocks = true;
                       m.program(OTHER_PID, "pulseview", "/dev/parport0");
                     },
                     "another program is using the port: pulseview (pid 99999999); gave up "
                     "after 0 ms"},
        ClaimFailure{"in_use_unseen",
                     [](FakePpdev& s, const FakeSystem&) { s.claim_blocks = true; },
                     "another program is using the port (sudo fuser -v /dev/parport0 names "
                     "it)"},
        ClaimFailure{"other_error",
                     [](FakePpdev& s, const FakeSystem&) { s.claim_error = EIO; },
                     "cannot claim the port"}),
    [](const auto& test) { return std::string(test.param.what); });

// The device's group is the one the device has.
TEST(PpdevPermission, NamesTheDevicesGroup) {
  FakePpdev sys;
  const FakeSystem machine;
  machine.device(0);
  sys.open_errors["/dev/parport0"] = EACCES;
  const struct group* own = ::getgrgid(::getegid());
  const std::string group = own != nullptr ? own->gr_name : std::to_string(::getegid());
  try {
    PpdevPort port(sys, 0, BASE, {.roots = machine.roots()});
    FAIL() << "the port was opened";
  } catch (const BoardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("/dev/parport0 belongs to the group " + group +
                                    ". Add your user to it (sudo usermod -aG " + group +
                                    " $USER)"));
  }
}

TEST(PpdevClaimWithin, ReturnsAClaimThatSucceedsInTime) {
  FakePpdev sys;
  EXPECT_EQ(claim_within(sys, 7, std::chrono::milliseconds{1000}), 0);
  sys.claim_error = ENXIO;
  EXPECT_EQ(claim_within(sys, 7, std::chrono::milliseconds{1000}), -ENXIO);
}

}  // namespace
}  // namespace velnor::platform

namespace velnor::platform {
namespace {

// The kernel's claim sleeps interruptibly, as a read from an empty pipe does: the real
// interrupt must end such a call, or a claim that timed out would hang the program.
TEST(PpdevSysInterrupt, BreaksABlockingCall) {
  auto sys = make_ppdev_sys();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> done{false};
  int error = 0;
  std::thread reader([&] {
    char byte = 0;
    const ssize_t n = ::read(fds[0], &byte, 1);
    error = n < 0 ? errno : 0;
    done = true;
  });
  // The wake signal is a real-time one, so each interrupt queues: sent without a pause,
  // they pile up faster than the reader takes them and it never gets back out of its
  // handler. The claim paces its repeats the same way.
  while (!done) {
    sys->interrupt(reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  reader.join();
  EXPECT_EQ(error, EINTR);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace velnor::platform
