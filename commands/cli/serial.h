#pragma once
// A production run's serial numbers: a field of the image, at an address and of a few
// bytes, that each chip gets its own number in, in one of four encodings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cli/numbers.h"

namespace velnor::commands {

enum class SerialFormat {
  le,     // binary, least significant byte first
  be,     // binary, most significant byte first
  bcd,    // packed BCD, two decimal digits a byte, the most significant first
  ascii,  // decimal digits, one a byte, zero-filled on the left
};

std::string_view serial_format_keyword(SerialFormat format);  // "le", "be", "bcd", "ascii"
std::optional<SerialFormat> serial_format_from_keyword(std::string_view keyword);

inline constexpr int max_serial_bytes = 8;

struct SerialField {
  std::uint64_t address = 0;
  std::uint64_t start = 0;
  std::uint64_t step = 1;
  int bytes = 4;  // 1 to max_serial_bytes
  SerialFormat format = SerialFormat::le;

  // "0FFCH:4:le": where and how the number is written, which a results log keeps to
  // know the chips of the same field again.
  std::string text() const;
  // The largest number the field holds.
  std::uint64_t largest() const;
  // Whether the field lies wholly below `size`, an address near 2^64 included.
  bool within(std::uint64_t size) const {
    return address < size && static_cast<std::uint64_t>(bytes) <= size - address;
  }
  // The number `chips` steps after `number`; nothing beyond 64 bits.
  std::optional<std::uint64_t> after(std::uint64_t number, std::uint64_t chips) const;
  // `number` in the field's bytes, in address order; nothing when it does not fit.
  std::optional<std::vector<std::uint8_t>> encode(std::uint64_t number) const;
  // The same into `out`, which has room for `bytes`, without a heap; false when it does
  // not fit.
  bool encode_into(std::uint64_t number, std::uint8_t* out) const;
};

// "ADDR:START" or "ADDR:START:STEP" into `field`'s address, start and step (1 unless
// given; 0 is refused). Returns what is wrong, empty when it is taken.
std::string parse_serial_spec(std::string_view text, SerialField& field);

}  // namespace velnor::commands
