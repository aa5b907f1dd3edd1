#pragma once
// The kernel's list of parallel ports: /proc/sys/dev/parport/parportN/base-addr holds the
// port's I/O base and the base of its ECR block (0 when the port has none), as two
// decimal numbers separated by a tab.
#include <cstdint>
#include <filesystem>

#include "platform/board.h"

namespace velnor::platform {

struct ParportAddress {
  std::uint16_t base = 0;       // 0: the kernel does not list the port
  std::uint16_t ecr_block = 0;  // 0: no ECR; the ECR itself is at ecr_block + 2
};

// LPT1 is parport0, LPT2 parport1. `root` stands for /proc/sys/dev/parport
// (SystemRoots::parports).
ParportAddress read_parport(const std::filesystem::path& root, int lpt);
PortTable read_port_table(const std::filesystem::path& root);

}  // namespace velnor::platform
