#include "platform/direct.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/fakes.h"
#include "platform/error.h"

namespace velnor::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeDirect;

constexpr ParportAddress kLegacy{0x378, 0x778};
constexpr ParportAddress kPcie{0xD000, 0xCFF0};
constexpr ParportAddress kNoEcr{0x278, 0};

TEST(DirectPort, EcrWriteGoesWhereTheKernelFoundIt) {
  struct Case {
    ParportAddress port;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {kLegacy, {"outb 77a 30"}},
      {kPcie, {"outb cff2 30"}},
      {kNoEcr, {}},  // skipped, never sent to an address of another device
  };
  for (const Case& c : cases) {
    FakeDirect sys;
    DirectPort port(sys, 0, c.port);
    port.outb(static_cast<std::uint16_t>(c.port.base + 0x402), 0x30);
    EXPECT_EQ(sys.calls, c.calls) << std::hex << c.port.base;
  }
}

TEST(DirectPort, RegistersPassThroughAndOthersAreRefused) {
  FakeDirect sys;
  sys.read_value = 0x21;
  DirectPort port(sys, 0, kLegacy);
  port.outb(0x378, 0x42);
  port.outw(0x378, 0x00FF);
  port.outb(0x37A, 0x2A);
  EXPECT_EQ(port.inb(0x378), 0x21);
  EXPECT_THAT(sys.calls, ElementsAre("outb 378 42", "outb 378 ff", "outb 379 00",
                                     "outb 37a 2a", "inb 378"));
  sys.calls.clear();
  EXPECT_THROW(port.outb(0x37B, 0), BoardError);
  EXPECT_THROW(port.outb(0x778, 0), BoardError);
  EXPECT_THROW(port.inb(0x37A), BoardError);
  EXPECT_TRUE(sys.calls.empty());
}

TEST(DirectAccess, TakesTheRegistersAndTheEcrOfBothPorts) {
  FakeDirect sys;
  const ParportAddress ports[2] = {kPcie, kNoEcr};
  const auto granted = grant_direct_access(sys, 0, ports);
  EXPECT_TRUE(granted[0]);
  EXPECT_TRUE(granted[1]);
  EXPECT_THAT(sys.calls, ElementsAre("ioperm d000 3", "ioperm cff2 1", "ioperm 278 3"));
}

TEST(DirectAccess, ThroughSudoDropsToTheUserAfterTheGrant) {
  FakeDirect sys;
  sys.env = {{"SUDO_UID", "1000"}, {"SUDO_GID", "1001"}};
  const ParportAddress ports[2] = {kLegacy, {}};
  grant_direct_access(sys, 0, ports);
  EXPECT_THAT(sys.calls, ElementsAre("ioperm 378 3", "ioperm 77a 1", "setgroups 1001",
                                     "setgid 1001", "setuid 1000"));
}

TEST(DirectAccess, WithoutSudoOrAsAnotherUserKeepsItsIds) {
  for (uid_t euid : {0U, 1000U}) {
    FakeDirect sys;
    sys.euid = euid;
    if (euid != 0) sys.env = {{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}};
    const ParportAddress ports[2] = {kNoEcr, {}};
    grant_direct_access(sys, 0, ports);
    EXPECT_THAT(sys.calls, ElementsAre("ioperm 278 3")) << euid;
  }
}

TEST(DirectAccess, FailureNamesThePortAndWhatToDo) {
  struct Case {
    const char* what;
    void (*setup)(FakeDirect&);
    ParportAddress port;
    const char* message;
  };
  const Case cases[] = {
      {"eperm", [](FakeDirect& s) { s.ioperm_errors[0x378] = EPERM; }, kLegacy,
       "VELNOR_BOARD=ppdev"},
      {"ecr_eperm", [](FakeDirect& s) { s.ioperm_errors[0x77A] = EPERM; }, kLegacy,
       "CAP_SYS_RAWIO"},
      {"no_port", [](FakeDirect&) {}, ParportAddress{}, "lists no such port"},
      {"drop_fails",
       [](FakeDirect& s) {
         s.env = {{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}};
         s.setuid_error = EPERM;
       },
       kLegacy, "cannot drop root"},
  };
  for (const Case& c : cases) {
    FakeDirect sys;
    c.setup(sys);
    const ParportAddress ports[2] = {c.port, {}};
    try {
      grant_direct_access(sys, 0, ports);
      ADD_FAILURE() << c.what << ": granted";
    } catch (const BoardError& e) {
      EXPECT_THAT(e.what(), HasSubstr("LPT1")) << c.what;
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

}  // namespace
}  // namespace velnor::platform
