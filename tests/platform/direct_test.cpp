/*
 * Checks DirectPort, which turns register writes into port I/O, and the pair grant_direct and
 * check_direct_grant, which ask for the ports and turn a refusal into a BoardError. FakeDirect
 * logs the calls in hex, so the tests compare exact addresses, or an empty log where nothing may
 * reach the hardware.
 */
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

// The base, then the high base; the ECR sits at the high base plus 2, here 0x77A. A high base of 0
// means the port has none.
constexpr ParportAddress legacy_port{0x378, 0x778};
constexpr ParportAddress pcie_port{0xD000, 0xCFF0};
constexpr ParportAddress no_ecr_port{0x278, 0};

TEST(DirectPort, EcrWriteGoesWhereTheKernelFoundIt) {
  struct Case {
    ParportAddress port;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {legacy_port, {"outb 77a 30"}},
      {pcie_port, {"outb cff2 30"}},
      {no_ecr_port, {}},  // skipped, never sent to an address of another device
  };
  for (const Case& c : cases) {
    FakeDirect sys;
    DirectPort port(sys, 0, c.port);
    // The caller addresses the ECR at base + 0x402 whatever the card. For the PCIe port 0xD402
    // must go out as 0xCFF2.
    port.outb(static_cast<std::uint16_t>(c.port.base + 0x402), 0x30);
    EXPECT_EQ(sys.calls, c.calls) << std::hex << c.port.base;
  }
}

TEST(DirectPort, RegistersPassThroughAndOthersAreRefused) {
  FakeDirect sys;
  sys.read_value = 0x21;
  DirectPort port(sys, 0, legacy_port);
  port.outb(0x378, 0x42);
  // A word goes out as two byte writes, low byte first: FF to 0x378, then 00 to 0x379.
  port.outw(0x378, 0x00FF);
  port.outb(0x37A, 0x2A);
  EXPECT_EQ(port.inb(0x378), 0x21);
  EXPECT_THAT(sys.calls, ElementsAre("outb 378 42", "outb 378 ff", "outb 379 00",
                                     "outb 37a 2a", "inb 378"));
  sys.calls.clear();
  EXPECT_THROW(port.outb(0x37B, 0), BoardError);
  // Of the high registers only the ECR passes; the high base itself is refused. The control
  // register at 0x37A, written above, may not be read.
  EXPECT_THROW(port.outb(0x778, 0), BoardError);
  EXPECT_THROW(port.inb(0x37A), BoardError);
  EXPECT_TRUE(sys.calls.empty());
}

// Three ports from the base, then a single one for the ECR if there is one. An address of zeros
// gives -ENODEV without a call.
TEST(DirectAccess, TakesTheRegistersAndEcrTheKernelLists) {
  struct Case {
    ParportAddress port;
    int granted;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {pcie_port, 0, {"ioperm d000 3", "ioperm cff2 1"}},
      {no_ecr_port, 0, {"ioperm 278 3"}},
      {ParportAddress{}, -ENODEV, {}},
  };
  for (const Case& c : cases) {
    FakeDirect sys;
    EXPECT_EQ(grant_direct(sys, c.port), c.granted) << std::hex << c.port.base;
    EXPECT_EQ(sys.calls, c.calls) << std::hex << c.port.base;
  }
}

TEST(DirectAccess, FailureNamesThePortAndWhatToDo) {
  struct Case {
    const char* what;
    std::map<unsigned long, int> ioperm_errors;
    ParportAddress port;
    const char* message;
  };
  const Case cases[] = {
      {"eperm", {{0x378, EPERM}}, legacy_port, "VELNOR_BOARD=ppdev"},
      {"ecr_eperm", {{0x77A, EPERM}}, legacy_port, "CAP_SYS_RAWIO"},
      {"other", {{0x378, EINVAL}}, legacy_port, "ioperm failed: Invalid argument"},
      {"no_port", {}, ParportAddress{}, "lists no such port"},
  };
  for (const Case& c : cases) {
    FakeDirect sys;
    sys.ioperm_errors = c.ioperm_errors;
    try {
      // grant_direct returns a negative errno and check_direct_grant throws for it, with index 0
      // shown as LPT1. In "ecr_eperm" the registers are granted first and only the ioperm at 0x77A
      // fails.
      check_direct_grant(0, c.port, grant_direct(sys, c.port));
      ADD_FAILURE() << c.what << ": granted";
    } catch (const BoardError& e) {
      EXPECT_THAT(e.what(), HasSubstr("LPT1")) << c.what;
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

}  // namespace
}  // namespace velnor::platform
