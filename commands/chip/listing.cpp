/*
 * Turns a comparison of file and chip into text for a person. listing_lines walks the runs and the
 * kept locations side by side, with location_line making each location's line and bits_text naming
 * its bits. cause_text stands apart and works from the cause alone. No state is kept between
 * calls.
 */
#include "commands/chip/listing.h"

#include "image/hex_text.h"
#include "platform/listed.h"

namespace velnor::commands {

namespace {

// "0", "0 and 3", "0, 3 and 7".
std::string bit_list(const std::vector<int>& bits) {
  return platform::listed(bits, [](int bit) { return std::to_string(bit); }, " and ");
}

std::string location_line(const programmer::Difference& d, bool blank) {
  std::string line = image::address_text(d.address);
  if (!blank) line += "  file " + image::hex_digits(d.expected, 2);
  line += "  chip " + image::hex_digits(d.chip, 2);
  if (!blank) line += "  " + bits_text(d.expected, d.chip);
  return line;
}

}  // namespace

// The XOR picks the bits that differ and the chip's own bit sorts them by level, the 0s first:
// expected 3C and chip 1D differ in bits 0 and 5, which gives "bit 5 stuck at 0, bit 0 stuck at
// 1". Equal bytes give an empty text.
std::string bits_text(std::uint8_t expected, std::uint8_t chip) {
  std::string text;
  for (const int level : {0, 1}) {
    std::vector<int> bits;
    for (int bit = 0; bit < 8; ++bit)
      if (((expected ^ chip) >> bit & 1) != 0 && (chip >> bit & 1) == level) bits.push_back(bit);
    if (bits.empty()) continue;
    if (!text.empty()) text += ", ";
    text += (bits.size() == 1 ? "bit " : "bits ") + bit_list(bits) + " stuck at " +
            std::to_string(level);
  }
  return text;
}

// `next` only moves forward, so the runs and the kept locations must both be in ascending address
// order.
std::vector<std::string> listing_lines(const programmer::Differences& differences, bool blank) {
  std::vector<std::string> lines;
  std::size_t next = 0;  // the next kept location
  for (const programmer::DifferingRun& run : differences.runs) {
    // With the kept locations used up, later runs get no heading; their locations count only in
    // the closing "more" line.
    if (next == differences.first.size()) break;
    std::string indent = "  ";
    if (run.count() > 1) {
      std::string head = indent + image::address_text(run.first) + "-" +
                         image::address_text(run.last) + ": " +
                         std::to_string(run.count()) + " locations";
      if (run.chip) head += ", chip all " + image::hex_digits(*run.chip, 2);
      lines.push_back(head);
      indent = "    ";
    }
    // A run may be kept in part: 256 locations with 16 kept give a heading of 256, 16 lines and,
    // with no other run, "and 240 more".
    for (; next < differences.first.size() && differences.first[next].address <= run.last; ++next)
      lines.push_back(indent + location_line(differences.first[next], blank));
  }
  const int more = differences.count - static_cast<int>(differences.first.size());
  if (more > 0) {
    lines.push_back("  and " + std::to_string(more) + " more");
  }
  return lines;
}

std::string cause_text(programmer::Cause cause) {
  switch (cause) {
    case programmer::Cause::none: return {};
    case programmer::Cause::not_programmed:
      return "Every differing location reads FF: the chip was not programmed there, or lock "
             "bit 2 is set (every byte then reads FF; only an erase clears it).";
    case programmer::Cause::not_erased:
      return "Every difference is a bit the chip holds at 0 where the file has 1: the chip was "
             "not erased. Erase it (velnor erase), or program without --no-erase.";
    case programmer::Cause::single_bits:
      return "Each differing location is one bit off, not all the one way: a weak or worn "
             "cell. Erase and program the chip again; a chip whose bits stay off is to be "
             "replaced.";
    // Leaves the switch for the text below, which serves any value without a case too.
    case programmer::Cause::mixed: break;
  }
  return "The differences point to no one cause (bits off both ways, several at a location): "
         "check that the file is the chip's and that the device is the one in the socket.";
}

}  // namespace velnor::commands
