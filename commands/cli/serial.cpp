#include "commands/cli/serial.h"

#include <algorithm>
#include <charconv>

#include "image/hex_text.h"

namespace velnor::commands {

namespace {

std::uint64_t power_of_ten(int exponent) {
  std::uint64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

}  // namespace

std::string_view serial_format_keyword(SerialFormat format) {
  switch (format) {
    case SerialFormat::le: return "le";
    case SerialFormat::be: return "be";
    case SerialFormat::bcd: return "bcd";
    case SerialFormat::ascii: break;
  }
  return "ascii";
}

std::optional<SerialFormat> serial_format_from_keyword(std::string_view keyword) {
  for (const SerialFormat format :
       {SerialFormat::le, SerialFormat::be, SerialFormat::bcd, SerialFormat::ascii})
    if (serial_format_keyword(format) == keyword) return format;
  return std::nullopt;
}

std::string SerialField::text() const {
  return image::address_text(address) + ":" + std::to_string(bytes) + ":" +
         std::string(serial_format_keyword(format));
}

std::uint64_t SerialField::largest() const {
  switch (format) {
    case SerialFormat::le:
    case SerialFormat::be:
      return bytes >= 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * bytes)) - 1;
    case SerialFormat::bcd: return power_of_ten(2 * bytes) - 1;
    case SerialFormat::ascii: break;
  }
  return power_of_ten(bytes) - 1;
}

std::optional<std::uint64_t> SerialField::after(std::uint64_t number, std::uint64_t chips) const {
  if (chips != 0 && step > (UINT64_MAX - number) / chips) return std::nullopt;
  return number + chips * step;
}

std::optional<std::vector<std::uint8_t>> SerialField::encode(std::uint64_t number) const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  if (!encode_into(number, out.data())) return std::nullopt;
  return out;
}

bool SerialField::encode_into(std::uint64_t number, std::uint8_t* out) const {
  if (number > largest()) return false;
  const auto size = static_cast<std::size_t>(bytes);
  std::uint64_t rest = number;
  // Filled from the least significant end, then turned round for the little-endian one.
  for (std::size_t i = size; i-- > 0;) {
    switch (format) {
      case SerialFormat::le:
      case SerialFormat::be:
        out[i] = static_cast<std::uint8_t>(rest & 0xFF);
        rest >>= 8;
        break;
      case SerialFormat::bcd:
        out[i] = static_cast<std::uint8_t>((rest % 10) | ((rest / 10 % 10) << 4));
        rest /= 100;
        break;
      case SerialFormat::ascii:
        out[i] = static_cast<std::uint8_t>('0' + rest % 10);
        rest /= 10;
        break;
    }
  }
  if (format == SerialFormat::le) std::reverse(out, out + size);
  return true;
}

std::string parse_serial_spec(std::string_view text, SerialField& field) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (parts.size() < 2 || parts.size() > 3) return "give ADDR:START or ADDR:START:STEP";
  const char* names[] = {"ADDR", "START", "STEP"};
  std::uint64_t values[3] = {0, 0, 1};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto value = parse_number(parts[i]);
    if (!value) {
      return std::string(names[i]) + " '" + std::string(parts[i]) +
             "' is not a number (decimal, or hexadecimal after 0x)";
    }
    values[i] = *value;
  }
  if (values[2] == 0) return "STEP 0 would give every chip the same number";
  field.address = values[0];
  field.start = values[1];
  field.step = values[2];
  return {};
}

}  // namespace velnor::commands
