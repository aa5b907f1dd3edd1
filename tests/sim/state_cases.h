/*
 * Builds state files in memory, good and damaged, as a table that a test can write to disk and
 * load one by one. One helper lays out code and trailer, two others cut pieces off such a file,
 * and the table combines them with the chip to ask for and the expected outcome. Nothing here
 * touches the disk or calls the loader.
 */
#pragma once
// State files as a user may leave them, each with the chip it is asked for and whether it
// loads. The state file tests run them; the state file's fuzz target starts from them.
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/chip.h"
#include "sim/state_file.h"

namespace velnor::sim::cases {

// `asked` is the chip the loader is told to expect; it may differ from the digits inside `bytes`,
// which is itself a reason to refuse.
struct StateCase {
  const char* name;
  ChipType asked;
  std::vector<std::uint8_t> bytes;
  bool loads;
};

// `code_size` bytes of a pattern, then the trailer: tag, `digits`, `locks`, `pad` three
// times.
inline std::vector<std::uint8_t> state_file(std::size_t code_size, std::string_view digits,
                                            std::uint8_t locks = 0, std::uint8_t pad = 0,
                                            std::string_view tag = "VLNRSIM1") {
  std::vector<std::uint8_t> bytes;
  // The cast wraps modulo 256: 3, 10, 17 and so on, with index 36 giving 255 and index 37 giving
  // 6.
  for (std::size_t i = 0; i < code_size; ++i)
    bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  bytes.insert(bytes.end(), digits.begin(), digits.end());
  // With an 8-byte tag and 4 digits the lock byte is at offset 12 of a 16-byte trailer: byte 2060
  // of a 2051's 2064.
  bytes.push_back(locks);
  bytes.insert(bytes.end(), 3, pad);
  return bytes;
}

inline std::vector<std::uint8_t> code_only(std::size_t code_size) {
  auto bytes = state_file(code_size, "");
  bytes.resize(code_size);
  return bytes;
}

// Takes its own copy to cut; `n` must not exceed its size. The trailer stays whole, so only the
// length gives the damage away.
inline std::vector<std::uint8_t> without_front(std::vector<std::uint8_t> bytes, std::size_t n) {
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  return bytes;
}

inline std::vector<StateCase> state_cases() {
  using enum ChipType;
  // Lock bytes 0 to 3 use just the two lock bits; 4 and 9 set a higher one and are refused.
  return {
      {"1051", at89c1051, state_file(1024, "1051"), true},
      {"2051 with both lock bits", at89c2051, state_file(2048, "2051", 3), true},
      {"4051 with lock bit 1", at89c4051, state_file(4096, "4051", 1), true},
      {"1051 with lock bit 2", at89c1051, state_file(1024, "1051", 2), true},
      {"a 4051 asked for as a 2051", at89c2051, state_file(4096, "4051"), false},
      {"a 1051 asked for as a 4051", at89c4051, state_file(1024, "1051"), false},
      {"empty", at89c2051, {}, false},
      {"the trailer alone", at89c1051, state_file(0, "1051"), false},
      {"front cut off", at89c4051, without_front(state_file(4096, "4051"), 100), false},
      {"code without a trailer", at89c1051, code_only(1024), false},
      {"one byte short", at89c1051, without_front(state_file(1024, "1051"), 1), false},
      {"one byte too many", at89c2051, state_file(2049, "2051"), false},
      {"2051 code with a 1051 trailer", at89c1051, state_file(2048, "1051"), false},
      {"lock byte 4", at89c2051, state_file(2048, "2051", 4), false},
      {"lock byte 9", at89c4051, state_file(4096, "4051", 9), false},
      {"pad not zero", at89c2051, state_file(2048, "2051", 0, 1), false},
      {"unknown chip digits", at89c2051, state_file(2048, "8051"), false},
      {"digits of an empty socket", at89c2051, state_file(2048, "none"), false},
      {"tag in lower case", at89c2051, state_file(2048, "2051", 0, 0, "vlnrsim1"), false},
      {"tag of another version", at89c2051, state_file(2048, "2051", 0, 0, "VLNRSIM2"), false},
  };
}

}  // namespace velnor::sim::cases
