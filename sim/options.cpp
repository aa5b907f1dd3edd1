#include "sim/options.h"

#include <optional>
#include <string>

#include "platform/error.h"

namespace velnor::sim {
namespace {

[[noreturn]] void refuse(std::string_view item) {
  throw BoardError("VELNOR_BOARD: the simulated board does not know \"" + std::string(item) +
                   "\"; accepted: sim[:key=value,...] with " + accepted_options());
}

// Whole microseconds, 1 up to the data sheet's longest write cycle.
std::chrono::microseconds write_time(std::string_view value, std::string_view item) {
  constexpr auto longest =
      std::chrono::duration_cast<std::chrono::microseconds>(data_sheet::longest_write).count();
  if (value.empty()) refuse(item);
  long long us = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') refuse(item);
    if (us <= longest) us = us * 10 + (c - '0');
  }
  if (us < 1 || us > longest)
    throw BoardError("VELNOR_BOARD: \"" + std::string(item) +
                     "\": the simulated chip's write cycle is 1 to " + std::to_string(longest) +
                     " microseconds (the data sheet's longest)");
  return std::chrono::microseconds(us);
}

void apply(Options& options, std::string_view item) {
  const auto equals = item.find('=');
  if (equals == std::string_view::npos) refuse(item);
  const auto key = item.substr(0, equals);
  const auto value = item.substr(equals + 1);
  if (key == "chip") {
    const std::optional<ChipType> type = chip_from_digits(value);
    if (!type) refuse(item);
    options.chip = *type;
  } else if (key == "fault") {
    if (value == "busy") options.defect = ChipDefect::busy;
    else if (value == "noprog") options.defect = ChipDefect::noprog;
    else refuse(item);
  } else if (key == "clock") {
    if (value == "real") options.virtual_clock = false;
    else if (value == "virtual") options.virtual_clock = true;
    else refuse(item);
  } else if (key == "twc") {
    options.write_time = write_time(value, item);
  } else if (key == "state") {
    if (value.empty()) refuse(item);
    options.state = std::filesystem::path(std::string(value));
  } else {
    refuse(item);
  }
}

}  // namespace

std::string accepted_options() {
  std::string text;
  for (const OptionForm& form : option_forms) {
    if (!text.empty()) text += ", ";
    text += std::string(form.key) + "=" + std::string(form.values);
  }
  return text;
}

Options parse_options(std::string_view text) {
  Options options;
  while (!text.empty()) {
    const auto comma = text.find(',');
    apply(options, text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) refuse("");  // a trailing comma
  }
  return options;
}

}  // namespace velnor::sim
