#pragma once
// Numbers as the suite's HEX files, listings and messages write them: upper-case
// hexadecimal, zero-filled to a fixed width; and counts with their words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velnor::image {

// The low `digits` hex digits of `value`, so 0 with 2 digits is "00", never blank.
inline std::string hex_digits(std::uint64_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    text += hex[(value >> static_cast<unsigned>(shift)) & 0xFu];
  return text;
}

// An address as messages give it: at least 4 digits, as many as it needs, then "H".
inline std::string address_text(std::uint64_t address) {
  int digits = 4;
  while (digits < 16 && (address >> (4 * digits)) != 0) ++digits;
  return hex_digits(address, digits) + "H";
}

// A count with the words that go with it: "1 data byte lies", "2 data bytes lie".
inline std::string plural(long long count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? one : many;
  return text;
}

// The data records a writer makes of `bytes`, the first at address `start`: 16 bytes a
// record, and where `start` is not a multiple of 16 a shorter first one, so that every
// record after it starts on a 16-byte line as a file of the whole chip has them.
// `record` gets each record's address and bytes.
template <typename Record>
void for_each_record(std::span<const std::uint8_t> bytes, std::size_t start, Record&& record) {
  constexpr std::size_t per_record = 16;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t address = start + done;
    const std::size_t size = std::min(per_record - address % per_record, bytes.size() - done);
    record(address, bytes.subspan(done, size));
    done += size;
  }
}

}  // namespace velnor::image
