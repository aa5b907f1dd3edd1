#include "platform/port_table.h"

#include <fstream>
#include <string>

namespace velnor::platform {
namespace {

// A number that is no 16-bit I/O address is taken as absent rather than cut down to one
// that may belong to another device.
std::uint16_t io_address(long long value) {
  return value > 0 && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

ParportAddress read_parport(const std::filesystem::path& root, int lpt) {
  std::ifstream in(root / ("parport" + std::to_string(lpt)) / "base-addr");
  ParportAddress result;
  long long base = 0;
  if (!(in >> base)) return result;
  result.base = io_address(base);
  long long ecr = 0;
  // The ECR lies at the block's base + 2, which must still be an I/O address.
  if (result.base != 0 && in >> ecr && ecr <= 0xFFFD) result.ecr_block = io_address(ecr);
  return result;
}

PortTable read_port_table(const std::filesystem::path& root) {
  PortTable table;
  for (int lpt = 0; lpt < 2; ++lpt) table.base[lpt] = read_parport(root, lpt).base;
  return table;
}

}  // namespace velnor::platform
