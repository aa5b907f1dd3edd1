/*
 * Renders a finished Result in two forms, one line of text for a person and one JSON object for a
 * program, and gives its exit status. result_line gathers facts into a list and joins them at the
 * end, while result_json writes a fixed set of keys and then adds those that depend on the kind of
 * result. Both take the outcome's word from outcome_word and tell by `chip` being 0 or above how
 * the serial is shown. The Result is only read, so the order of the calls does not matter.
 */
#include "commands/chip/result.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands/chip/json_value.h"
#include "commands/cli/range.h"

#include "image/hex_text.h"
#include "platform/listed.h"

namespace velnor::commands {

namespace {

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Both separators are " and ", so there is no comma inside this fact, where commas part one fact
// from the next in result_line.
std::string lock_bits_text(const std::vector<int>& bits) {
  std::string text = bits.size() == 1 ? "lock bit " : "lock bits ";
  text += platform::listed(bits, [](int bit) { return std::to_string(bit); }, " and ", " and ");
  return text;
}

// "3021 bytes programmed", or where the verify found some that did not take, what was
// written and how many of those: "163 bytes written, none took".
std::string programmed_text(const Result& result) {
  // bytes_programmed must hold a value here; result_line checks that before it calls. A missing
  // bytes_not_taken counts as 0, so a write without that figure reads as "programmed".
  const int written = *result.bytes_programmed;
  const int not_taken = result.bytes_not_taken.value_or(0);
  if (not_taken == 0) return plural(written, "byte programmed", "bytes programmed");
  return plural(written, "byte written", "bytes written") + ", " +
         (not_taken == written ? std::string("none took") : std::to_string(not_taken) + " did not take");
}

}  // namespace

std::string_view verdict_word(driver::BoardVerdict verdict) {
  switch (verdict) {
    case driver::BoardVerdict::chip: return "chip";
    case driver::BoardVerdict::unknown_chip: return "unknown_chip";
    case driver::BoardVerdict::empty_socket: return "empty_socket";
    case driver::BoardVerdict::no_answer: return "no_answer";
    // Falls to the return below, which also answers for a value outside the enumerators.
    case driver::BoardVerdict::bus_fault: break;
  }
  return "bus_fault";
}

nlohmann::ordered_json board_check_json(const driver::BoardCheck& check) {
  nlohmann::ordered_json reads = nlohmann::ordered_json::array();
  for (const driver::PatternRead& read : check.port_a)
    reads.push_back({{"written", read.written}, {"read", read.read}});
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  // Turns the bit mask into line numbers: 0x81 gives [0, 7], and a mask of 0 an empty array.
  for (int line = 0; line < 8; ++line)
    if ((check.failing_lines >> line & 1) != 0) lines.push_back(line);
  return {{"verdict", std::string(verdict_word(check.verdict))},
          {"port_a", reads},
          {"failing_lines", lines},
          {"rdy_bsy", check.ready}};
}

std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::passed: return "passed";
    case Outcome::failed: return "failed";
    case Outcome::refused: return "refused";
    case Outcome::unusable: return "unusable";
    case Outcome::interrupted: break;
  }
  return "interrupted";
}

int Result::exit_status() const {
  switch (outcome) {
    case Outcome::passed: return 0;
    case Outcome::failed: return 1;
    case Outcome::refused: return 2;
    case Outcome::unusable: return 3;
    case Outcome::interrupted: break;
  }
  // The shell's convention for a program ended by a signal: SIGINT, 2, gives 130. `signal` must be
  // set with this outcome, or the status is a bare 128.
  return 128 + signal;
}

// end() is one past the part, so 1 comes off to show the last address kept: a start of 0100H and a
// size of 10H end at 010FH. An empty list would leave "keeps" with nothing after it; result_line
// does not ask for one.
std::string kept_text(const std::vector<programmer::AddressRange>& kept) {
  return "keeps " +
         platform::listed(kept, [](const programmer::AddressRange& part) {
           return image::address_text(part.start) + "\u2013" + image::address_text(part.end() - 1);
         }, " and ") +
         " as the chip held it";
}

// Chip and file share one fact only when both the CRC-32 and the sum agree, even if `sums` is
// false and the sum is not shown. Otherwise each has its own, the chip's first, and one that is
// missing is passed over.
std::vector<std::string> checksum_facts(const Result& result, bool sums) {
  const auto fact = [sums](std::string whose, const image::Checksums& c) {
    return whose + " CRC-32 " + c.crc32_text() + (sums ? ", sum " + c.sum_text() : "");
  };
  const auto& chip = result.chip_checksums;
  const auto& file = result.file_checksums;
  if (chip && file && chip->crc32 == file->crc32 && chip->sum == file->sum)
    return {fact("chip and file", *chip)};
  std::vector<std::string> facts;
  if (chip) facts.push_back(fact("chip", *chip));
  if (file) facts.push_back(fact("file", *file));
  return facts;
}

std::string result_line(const Result& result) {
  std::string line = "velnor " + result.command + ": " + std::string(outcome_word(result.outcome));
  if (!result.message.empty()) line += ": " + result.message;
  std::vector<std::string> facts;
  if (result.device != nullptr) {
    std::string device(result.device->chip);
    if (result.signature) device += " (signature " + signature_text(*result.signature) + ")";
    facts.push_back(device);
  }
  if (result.range) facts.push_back("range " + range_text(*result.range));
  if (result.fill) facts.push_back("fill " + image::hex_digits(*result.fill, 2));
  if (!result.kept.empty()) facts.push_back(kept_text(result.kept));
  // A result with `chip` above 0 does not show its serial in this line; result_json still gives
  // it.
  if (result.serial && result.chip == 0) facts.push_back("serial " + std::to_string(*result.serial));
  if (result.bytes_programmed) facts.push_back(programmed_text(result));
  // A comparison is summed up here only when the command passed; on another outcome this line does
  // not give its count of differences.
  if (result.differing && result.outcome == Outcome::passed)
    facts.emplace_back(result.blank_check ? "blank" : "every location verifies");
  for (std::string& fact : checksum_facts(result, true)) facts.push_back(std::move(fact));
  if (!result.lock_bits.empty()) facts.push_back(lock_bits_text(result.lock_bits));
  // The time is shown only when a signature was read; the JSON has it in each case.
  if (result.signature) facts.push_back(seconds_text(result.seconds));
  // The first fact follows ": ", or "; " when a message stands before it, so that the message and
  // the facts can be told apart; the later ones follow ", ".
  for (std::size_t i = 0; i < facts.size(); ++i)
    line += (i > 0 ? ", " : result.message.empty() ? ": " : "; ") + facts[i];
  return line;
}

// ordered_json keeps the keys in the order they are added, so moving a statement moves its key in
// the output.
nlohmann::ordered_json result_json(const Result& result) {
  nlohmann::ordered_json first = nlohmann::ordered_json::array();
  // Without a comparison "first_differing" is an empty array while "differing" is null; it is the
  // null that tells this from a comparison that found nothing. The array holds the kept locations,
  // which may be fewer than the count.
  if (result.differing) {
    for (const Difference& d : result.differing->first)
      first.push_back({{"address", d.address}, {"expected", d.expected}, {"chip", d.chip}});
  }
  const auto crc32 = [](const image::Checksums& c) { return c.crc32_text(); };
  const auto sum = [](const image::Checksums& c) { return c.sum_text(); };
  // The library makes an object of this list only because each entry is a pair that begins with a
  // string; one entry of another shape would turn the whole into an array.
  nlohmann::ordered_json json = {
      {"command", result.command},
      {"device", result.device ? nlohmann::ordered_json(std::string(result.device->chip)) : nullptr},
      {"signature", or_null(result.signature, signature_text)},
      {"file", result.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.file)},
      {"format", or_null(result.format, [](image::FileFormat f) {
         return std::string(image::format_keyword(f));
       })},
      {"chip_crc32", or_null(result.chip_checksums, crc32)},
      {"chip_sum", or_null(result.chip_checksums, sum)},
      {"file_crc32", or_null(result.file_checksums, crc32)},
      {"file_sum", or_null(result.file_checksums, sum)},
      {"bytes_programmed", or_null(result.bytes_programmed, [](int n) { return n; })},
      {"bytes_not_taken", or_null(result.bytes_not_taken, [](int n) { return n; })},
      {"differing", or_null(result.differing, [](const Differences& d) { return d.count; })},
      {"first_differing", first},
      {"maybe_locked", or_null(result.maybe_locked, [](bool b) { return b; })},
      {"lock_bits", result.lock_bits},
      {"seconds", result.seconds},
      {"result", std::string(outcome_word(result.outcome))},
      {"exit_status", result.exit_status()},
      {"message", result.message.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(result.message)},
  };
  json["range"] = or_null(result.range, [](const programmer::AddressRange& r) {
    // "end" is the last address inside the range: start 256 and size 256 give end 511.
    return nlohmann::ordered_json{{"start", r.start}, {"end", r.end() - 1}, {"size", r.size}};
  });
  // push_back turns the null into an array at the first part, so the key is null when nothing was
  // kept, not an empty array.
  json["kept"] = nullptr;
  for (const programmer::AddressRange& part : result.kept)
    json["kept"].push_back({{"start", part.start}, {"end", part.end() - 1}, {"size", part.size}});
  json["fill"] = or_null(result.fill, [](std::uint8_t byte) { return byte; });
  // Null without a comparison, an empty array for one without differences. A run's "end" is its
  // last address as it stands, with no 1 to take off.
  json["runs"] = or_null(result.differing, [](const Differences& d) {
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (const programmer::DifferingRun& run : d.runs) {
      runs.push_back({{"start", run.first},
                      {"end", run.last},
                      {"count", run.count()},
                      {"chip", or_null(run.chip, [](std::uint8_t byte) { return byte; })}});
    }
    return runs;
  });
  json["cause"] = or_null(result.differing, [](const Differences& d) {
    return std::string(programmer::cause_word(d.cause()));
  });
  // This key is left out when there is no serial, unlike those above, which are then null.
  if (result.serial && result.chip == 0) json["serial"] = *result.serial;
  if (!result.device_checksums.empty()) {
    nlohmann::ordered_json each = nlohmann::ordered_json::array();
    for (const auto& [device, sums] : result.device_checksums) {
      each.push_back({{"device", std::string(device->chip)},
                      {"crc32", sums.crc32_text()},
                      {"sum", sums.sum_text()}});
    }
    json["checksums"] = each;
  }
  if (result.board_check) json["board_check"] = board_check_json(*result.board_check);
  // Here "serial" is present even without a value, as null. The order matters: serial_text, when
  // there is one, replaces the number just set.
  if (result.chip > 0) {
    json["chip"] = result.chip;
    json["serial"] = or_null(result.serial, [](std::uint64_t n) { return n; });
    if (!result.serial_text.empty()) json["serial"] = result.serial_text;
    if (result.serial_line) json["serial_line"] = *result.serial_line;
  }
  return json;
}

}  // namespace velnor::commands
