/*
 * Looks chips up by scanning device_table in order; the pointers returned point into that constant
 * table, so they stay valid and are not the caller's to free.
 */
#include "driver/devices.h"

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

const Device* device_by_signature(std::uint8_t byte0, std::uint8_t byte1) {
  for (const Device& d : device_table)
    if (d.signature0 == byte0 && d.signature1 == byte1) return &d;
  return nullptr;
}

}  // namespace velnor::driver
