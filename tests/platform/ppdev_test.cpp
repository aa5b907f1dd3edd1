#include "platform/ppdev.h"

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

struct ClaimFailure {
  const char* what;
  void (*setup)(FakePpdev&);
  const char* advice;
};

class PpdevClaim : public ::testing::TestWithParam<ClaimFailure> {};

TEST_P(PpdevClaim, NamesPortAndWhatToDo) {
  FakePpdev sys;
  GetParam().setup(sys);
  try {
    PpdevPort port(sys, 0, BASE, std::chrono::milliseconds{0});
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

INSTANTIATE_TEST_SUITE_P(
    Errors, PpdevClaim,
    ::testing::Values(
        ClaimFailure{"no_permission",
                     [](FakePpdev& s) { s.open_errors["/dev/parport0"] = EACCES; },
                     "group (usually lp"},
        ClaimFailure{"no_device",
                     [](FakePpdev& s) { s.open_errors["/dev/parport0"] = ENOENT; },
                     "modprobe ppdev"},
        ClaimFailure{"held_by_lp", [](FakePpdev& s) { s.claim_error = ENXIO; },
                     "sudo rmmod lp (or sudo modprobe -r lp)"},
        ClaimFailure{"not_bidirectional",
                     [](FakePpdev& s) { s.modes = PARPORT_MODE_PCSPP; },
                     "cannot turn its data lines around"},
        ClaimFailure{"held_by_another", [](FakePpdev& s) { s.claim_blocks = true; },
                     "another program is using the port"},
        ClaimFailure{"other_error", [](FakePpdev& s) { s.claim_error = EIO; },
                     "cannot claim the port"}),
    [](const auto& test) { return std::string(test.param.what); });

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
