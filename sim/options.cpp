/*
 * Turns comma-separated key=value text into an Options, starting from the defaults and applying
 * one item at a time, so a repeated key takes its last value. The first item that cannot be
 * accepted ends the parse with a BoardError, either listing all accepted forms or saying why that
 * value is out of range. The conflict between a tray and single-chip options is judged only after
 * the last item, so their order does not matter.
 */
#include "sim/options.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/listed.h"

namespace velnor::sim {
namespace {

[[noreturn]] void refuse(std::string_view item) {
  throw BoardError("VELNOR_BOARD: the simulated board does not know \"" + std::string(item) +
                   "\"; accepted: sim[:key=value,...] with " + accepted_options());
}

// A whole number in decimal digits, or nothing when the text is not one. Past `limit` it
// says so instead of overflowing.
struct WholeNumber {
  // Meaningful only while past_limit is false; after that it holds just the leading digits that
  // still fitted.
  std::uint64_t value = 0;
  bool past_limit = false;
};

std::optional<WholeNumber> whole_number(std::string_view text, std::uint64_t limit) {
  if (text.empty()) return std::nullopt;
  WholeNumber n;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > limit without computing it, so nothing can wrap. With limit 2000,
    // "2000" passes at its last digit (200 against 2000 / 10 = 200), while "2001" fails (200
    // against 1999 / 10 = 199). The limit must be at least 9, or the unsigned subtraction would
    // wrap. Scanning goes on past the limit so that a later non-digit still makes the text no
    // number.
    if (n.past_limit || n.value > (limit - digit) / 10)
      n.past_limit = true;
    else
      n.value = n.value * 10 + digit;
  }
  return n;
}

[[noreturn]] void refuse_value(std::string_view item, const std::string& why) {
  throw BoardError("VELNOR_BOARD: \"" + std::string(item) + "\": " + why);
}

// MICROSECONDS for a fixed write cycle, MIN-MAX for one drawn anew for each byte: whole
// microseconds, 1 up to the data sheet's longest write cycle, the shorter first.
WriteCycle write_cycle(WriteCycle cycle, std::string_view value, std::string_view item) {
  constexpr auto longest = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(data_sheet::longest_write).count());
  const auto dash = value.find('-');
  // Without a dash, substr takes the whole text and high copies low, so "1200" gives equal bounds.
  // "300-" leaves an empty upper part and "1-2-3" leaves "2-3"; neither is a number, so both are
  // refused.
  const std::optional<WholeNumber> low = whole_number(value.substr(0, dash), longest);
  const std::optional<WholeNumber> high =
      dash == std::string_view::npos ? low : whole_number(value.substr(dash + 1), longest);
  if (!low || !high) refuse(item);
  for (const WholeNumber& us : {*low, *high})
    if (us.past_limit || us.value < 1)
      refuse_value(item, "the simulated chip's write cycle is 1 to " + std::to_string(longest) +
                             " microseconds (the data sheet's longest)");
  if (low->value > high->value)
    refuse_value(item, "the shorter write cycle comes first, as in twc=300-2000");
  // Only the bounds are replaced; the seed carried in by the caller's cycle survives, so twc= and
  // seed= work in either order.
  cycle.shortest = std::chrono::microseconds(low->value);
  cycle.longest = std::chrono::microseconds(high->value);
  return cycle;
}

std::uint64_t seed(std::string_view value, std::string_view item) {
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  const std::optional<WholeNumber> n = whole_number(value, largest);
  if (!n) refuse(item);
  // The limit is the largest 64-bit value, so this catches numbers that would overflow; 0 is
  // accepted.
  if (n->past_limit)
    refuse_value(item, "the seed is a whole number from 0 to " + std::to_string(largest));
  return n->value;
}

void apply(Options& options, std::string_view item) {
  // Splits at the first equals sign, so a path may contain more of them: "state=a=b" gives the
  // path "a=b". It cannot contain a comma, since the items were already cut there.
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
    options.write_cycle = write_cycle(options.write_cycle, value, item);
  } else if (key == "seed") {
    options.write_cycle.seed = seed(value, item);
  } else if (key == "state") {
    if (value.empty()) refuse(item);
    options.state = std::filesystem::path(std::string(value));
  } else if (key == "tray") {
    if (value.empty()) refuse(item);
    options.tray = std::filesystem::path(std::string(value));
  } else if (key == "pause") {
    const std::optional<WholeNumber> n = whole_number(value, std::numeric_limits<std::uint64_t>::max());
    // Zero is refused because pause_at uses 0 for never pausing.
    if (!n || n->past_limit || n->value == 0) refuse(item);
    options.pause_at = n->value;
  } else if (key == "board") {
    if (value == "8255") options.board = true;
    else if (value == "none") options.board = false;
    else refuse(item);
  } else {
    refuse(item);
  }
}

}  // namespace

// Serves the messages only; apply has its own chain of keys, so a new option must be added in both
// places.
const std::vector<OptionForm>& option_forms() {
  static const std::vector<OptionForm> forms{
      {"chip", chip_option_values()},
      {"fault", "busy|noprog"},
      {"clock", "real|virtual"},
      {"state", "PATH"},
      {"twc", "MICROSECONDS|MIN-MAX"},
      {"seed", "N"},
      {"tray", "DIR"},
      {"board", "8255|none"},
      {"pause", "N"},
  };
  return forms;
}

std::string accepted_options() {
  return platform::listed(option_forms(), [](const OptionForm& form) {
    std::string text(form.key);
    text += '=';
    text += form.values;
    return text;
  }, ", ");
}

Options parse_options(std::string_view text) {
  Options options;
  // A view into the caller's text, which outlives the loop; it ends up holding the last such item,
  // the one the message quotes.
  std::string_view with_tray;  // an item the tray's files give, beside tray=
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    apply(options, item);
    if (item.starts_with("chip=") || item.starts_with("fault=") || item.starts_with("state="))
      with_tray = item;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Without this check the loop would end quietly on "chip=2051,". A leading or doubled comma
    // yields an empty item, which apply refuses for lack of an equals sign.
    if (text.empty()) refuse("");  // a trailing comma
  }
  // apply refuses an empty tray path, so a non-empty one means tray= was given.
  if (!options.tray.empty() && !with_tray.empty()) {
    throw BoardError("VELNOR_BOARD: \"" + std::string(with_tray) +
                     "\" does not go with tray=: each chip of a tray is its own state file, "
                     "its type in the file and its fault in the file's name (.busy, .noprog)");
  }
  return options;
}

}  // namespace velnor::sim
