#pragma once
// The bytes a file has given so far, each with the line that gave it. A file that gives
// one byte two different values contradicts itself: whichever value a reader kept, the
// chip would hold a byte the same file says it must not, and a verify against that image
// would pass. Every reader of the suite refuses such a file, as other HEX tools do; the
// same value given twice is only a repetition and is taken.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velnor::image {

// Every address a 16-bit record address reaches.
inline constexpr std::size_t address_space = 0x10000;

// What a byte held when a later line gave it another value.
struct Conflict {
  std::uint16_t address = 0;
  std::uint8_t earlier_value = 0;
  std::size_t earlier_line = 0;
};

// "address 0004H was given the value 05 on line 1": the readers put the later line first.
std::string conflict_text(const Conflict& conflict);

class GivenBytes {
 public:
  GivenBytes() : value_(address_space), given_(address_space) {}

  // Takes `value` for `address`, given on `line`. When the byte was given another value
  // before, nothing changes and the earlier byte comes back.
  std::optional<Conflict> give(std::uint16_t address, std::uint8_t value, std::size_t line);

  bool given(std::uint16_t address) const { return given_[address]; }
  // The value given; 0 where none was.
  std::uint8_t value(std::uint16_t address) const { return value_[address]; }
  std::size_t count() const { return count_; }
  // One past the highest address given; 0 while none is.
  std::size_t end() const { return end_; }

 private:
  // Bytes one line gave in a row, from `first` on (16 bits: FFFF is followed by 0).
  struct Run {
    std::uint16_t first;
    std::size_t count;
    std::size_t line;
  };
  std::size_t line_of(std::uint16_t address) const;

  std::vector<std::uint8_t> value_;
  std::vector<bool> given_;
  // The lines are kept by run, not by byte, so that a load takes little memory to clear.
  std::vector<Run> runs_;
  std::size_t count_ = 0;
  std::size_t end_ = 0;
};

}  // namespace velnor::image
