/*
 * Finds devices by scanning device_table and phrases lists of them. The pointers returned point
 * into that table, so callers free nothing. The device_list overloads all end in the one taking a
 * function, which hands the table to platform::listed.
 */
#include "driver/devices.h"

#include "platform/listed.h"

namespace velnor::driver {

const Device* device_by_digit(char digit) {
  for (const Device& d : device_table)
    if (d.digit == digit) return &d;
  return nullptr;
}

const Device* device_by_name(std::string_view name) {
  for (const Device& d : device_table)
    if (d.name == name) return &d;
  return nullptr;
}

std::string device_list(const std::function<std::string(const Device&)>& each,
                        std::string_view between, std::string_view last) {
  // The two separators change places here: `last` is passed ahead of `between`.
  return platform::listed(device_table, each, last, between);
}

std::string device_list(std::string_view Device::*part, std::string_view between,
                        std::string_view last) {
  return device_list([part](const Device& d) { return std::string(d.*part); }, between, last);
}

std::string credit_line(std::string_view program) {
  std::string line(program);
  line += " for Linux: ";
  line += device_list(&Device::chip, " and ");
  line += " programmer";
  return line;
}

std::string device_list(std::string_view Device::*part, std::string_view last) {
  return device_list(part, ", ", last);
}

const Device* device_by_signature(std::uint8_t byte0, std::uint8_t byte1) {
  // Both bytes must match. The table's devices share 0x1E, so the second decides: 1E 21 finds the
  // 2051, 1E 22 gives nullptr.
  for (const Device& d : device_table)
    if (d.signature0 == byte0 && d.signature1 == byte1) return &d;
  return nullptr;
}

}  // namespace velnor::driver
