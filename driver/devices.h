#pragma once
// The device table: one place for the three chips' facts.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velnor::driver {

struct Device {
  std::string_view chip;   // "AT89C2051"
  char digit;              // quillet's command-line digit
  std::string_view name;   // velnor's device name, "2051"
  std::int16_t size;       // bytes of code memory
  std::uint8_t signature0;
  std::uint8_t signature1;
};

inline constexpr auto device_table = std::to_array<Device>({
    {"AT89C1051", '1', "1051", 1024, 0x1E, 0x11},
    {"AT89C2051", '2', "2051", 2048, 0x1E, 0x21},
    {"AT89C4051", '4', "4051", 4096, 0x1E, 0x41},
});

// The size of the largest device: as much of an image as any chip takes.
inline constexpr std::int16_t largest_size = [] {
  std::int16_t largest = 0;
  for (const Device& device : device_table) largest = device.size > largest ? device.size : largest;
  return largest;
}();

// The device the full-screen program starts with.
inline constexpr std::string_view start_device_name = "2051";

// nullptr when nothing matches.
const Device* device_by_digit(char digit);
const Device* device_by_name(std::string_view name);
const Device* device_by_signature(std::uint8_t byte0, std::uint8_t byte1);

// Every device of the table in one phrase, for the texts that list them: `part` of each,
// joined by ", " and `last` before the last ("AT89C1051, AT89C2051 or AT89C4051" for
// &Device::chip and " or ").
std::string device_list(std::string_view Device::*part, std::string_view last);
// `part` of each, joined by `between` ("1051|2051|4051").
std::string device_list(std::string_view Device::*part, std::string_view between,
                        std::string_view last);
// "NAME for Linux: AT89C1051, AT89C2051 and AT89C4051 programmer": a program's credit line.
std::string credit_line(std::string_view program);
// The same with each device as `each` makes it ("1=1051"), joined by `between`.
std::string device_list(const std::function<std::string(const Device&)>& each,
                        std::string_view between, std::string_view last);

}  // namespace velnor::driver
