/*
 * Checks how the kernel's text for a parallel port, decimal numbers parted by a tab, becomes a
 * base address and an ECR block. A fake system holds the ports a test adds, and both the
 * single-port read and the whole table are taken from it. An address that is absent or unusable
 * reads as 0.
 */
#include "platform/port_table.h"

#include <gtest/gtest.h>

#include "tests/platform/fakes.h"

namespace velnor::platform {
namespace {

using testing::FakeSystem;

struct BaseAddrCase {
  const char* what;
  const char* text;  // null: the kernel lists no such port
  std::uint16_t base;
  std::uint16_t ecr_block;
};

class BaseAddr : public ::testing::TestWithParam<BaseAddrCase> {};

TEST_P(BaseAddr, GivesBaseAndEcrBlock) {
  const BaseAddrCase& c = GetParam();
  FakeSystem proc;
  // An empty text still adds the port, unlike null, so the two cases differ.
  if (c.text != nullptr) proc.port(0, c.text);
  const ParportAddress port = read_parport(proc.parports(), 0);
  EXPECT_EQ(port.base, c.base);
  EXPECT_EQ(port.ecr_block, c.ecr_block);
  EXPECT_EQ(read_port_table(proc.parports()).base[0], c.base);
}

// In the last case 65534 fits 16 bits, but its ECR at 65534 + 2 = 65536 does not: the block
// becomes 0 while the base 888 (0x378) stays.
INSTANTIATE_TEST_SUITE_P(
    Kernel, BaseAddr,
    ::testing::Values(// The kernel prints base_hi; the ECR, base_hi + 2, is base + 0x402 here.
                      BaseAddrCase{"legacy", "888\t1912\n", 0x378, 0x778},
                      BaseAddrCase{"pcie", "53248\t53232\n", 0xD000, 0xCFF0},
                      BaseAddrCase{"no_ecr", "632\t0\n", 0x278, 0},
                      BaseAddrCase{"base_only", "888\n", 0x378, 0},
                      BaseAddrCase{"no_port", nullptr, 0, 0},
                      BaseAddrCase{"empty_file", "", 0, 0},
                      // Not an I/O address: taken as absent, never cut to 16 bits.
                      BaseAddrCase{"out_of_range", "70000\t0\n", 0, 0},
                      BaseAddrCase{"ecr_past_the_end", "888\t65534\n", 0x378, 0}),
    [](const auto& test) { return std::string(test.param.what); });

TEST(PortTable, ListsBothPortsAndZeroForAMissingOne) {
  FakeSystem proc;
  // With port 1 alone present, its base must stay at index 1 and not move down to 0.
  proc.port(1, "632\t1658\n");
  const PortTable table = read_port_table(proc.parports());
  EXPECT_EQ(table.base[0], 0);
  EXPECT_EQ(table.base[1], 0x278);
}

}  // namespace
}  // namespace velnor::platform
