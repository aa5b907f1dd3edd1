// Any text as VELNOR_BOARD, with or without VELNOR_TRACE: either the board it names (the
// simulator made with exactly the options the text gives) or a refusal that names the
// accepted forms, and in both cases no port opened and no file left; any text as
// VELNOR_TIMING: a timing profile or a refusal naming its forms. The first byte chooses
// the trace setting and which settings are unset; then comes VELNOR_BOARD and, after a
// NUL, VELNOR_TIMING.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/board.h"
#include "platform/board_setting.h"
#include "platform/clock.h"
#include "platform/direct.h"
#include "platform/error.h"
#include "platform/timing_setting.h"
#include "sim/chip.h"
#include "sim/options.h"
#include "sim/trace_vcd.h"
#include "tests/support/temp_dir.h"

namespace {

using velnor::BoardError;
using velnor::platform::BoardSetting;
using velnor::sim::ChipDefect;
using velnor::sim::ChipType;
using velnor::sim::Options;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "board_fuzz: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What the simulator's factory was asked for and what it made of it.
struct SimRequests {
  int count = 0;
  std::string options;
  std::optional<Options> parsed;
};

// Stands for the simulated board: made, never opened.
class UnopenedBoard final : public velnor::platform::Board {
 public:
  velnor::platform::PortTable port_table() override { fail("read the port table"); }
  velnor::platform::PortIo& open(velnor::platform::Lpt) override { fail("opened a port"); }
  velnor::platform::Clock& clock() override { return clock_; }
  std::string name() const override { return "sim"; }
  bool simulated() const override { return true; }

 private:
  velnor::platform::VirtualClock clock_;
};

// The setting as the accepted forms describe it; nullopt for a refusal.
std::optional<BoardSetting> expected_setting(std::string_view text) {
  BoardSetting setting;
  if (text.empty() || text == "auto") return setting;
  if (text == "ppdev") setting.kind = BoardSetting::Kind::ppdev;
  else if (text == "direct") setting.kind = BoardSetting::Kind::direct;
  else if (text == "sim" || text.substr(0, 4) == "sim:") {
    setting.kind = BoardSetting::Kind::sim;
    setting.sim_options = std::string(text.substr(text.size() > 4 ? 4 : text.size()));
  } else {
    return std::nullopt;
  }
  return setting;
}

// How the simulator refuses an item: naming its option forms, or, for a number of the
// right form but a wrong value, saying what is wrong with it; and, for an item a tray's
// files give (chip=, fault=, state=) beside tray=, saying so.
enum class Refusal { forms, write_cycle_range, write_cycle_order, seed_range, beside_tray };

// The options the text must give, or the refusal it must get.
struct ExpectedOptions {
  std::optional<Options> options;
  Refusal refusal = Refusal::forms;
};

long long longest_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             velnor::sim::data_sheet::longest_write)
      .count();
}

// The text's whole microseconds, past the longest write cycle stopping at one past it;
// nothing when it is not all digits.
std::optional<long long> write_cycle_us(std::string_view text) {
  if (text.empty()) return std::nullopt;
  long long us = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    us = std::min<long long>(us * 10 + (c - '0'), longest_us() + 1);
  }
  return us;
}

// Whether `value` is one of the '|' list of an option form.
bool listed(std::string_view values, std::string_view value) {
  for (;;) {
    const auto bar = values.find('|');
    if (values.substr(0, bar) == value) return true;
    if (bar == std::string_view::npos) return false;
    values.remove_prefix(bar + 1);
  }
}

// One key=value item against the simulator's table of option forms: a value of its '|'
// list, or for a placeholder in capitals, what that placeholder stands for. Returns the
// refusal, if any.
std::optional<Refusal> take_item(Options& options, std::string_view item) {
  const auto equals = item.find('=');
  if (equals == std::string_view::npos) return Refusal::forms;
  const auto key = item.substr(0, equals);
  const auto value = item.substr(equals + 1);
  for (const auto& form : velnor::sim::option_forms()) {
    if (form.key != key) continue;
    const bool placeholder = !form.values.empty() && form.values.front() >= 'A' &&
                             form.values.front() <= 'Z';
    if (!placeholder && !listed(form.values, value)) return Refusal::forms;
    if (key == "chip") {
      options.chip = *velnor::sim::chip_from_digits(value);
    } else if (key == "fault") {
      options.defect = value == "busy" ? ChipDefect::busy : ChipDefect::noprog;
    } else if (key == "clock") {
      options.virtual_clock = value == "virtual";
    } else if (key == "state") {
      if (value.empty()) return Refusal::forms;
      options.state = std::string(value);
    } else if (key == "tray") {
      if (value.empty()) return Refusal::forms;
      options.tray = std::string(value);
    } else if (key == "board") {
      options.board = value == "8255";
    } else if (key == "twc") {
      // MICROSECONDS or MIN-MAX, each whole microseconds from 1 up to the data sheet's
      // longest write cycle, the shorter first.
      const auto dash = value.find('-');
      const auto shortest = write_cycle_us(value.substr(0, dash));
      const auto longest =
          dash == std::string_view::npos ? shortest : write_cycle_us(value.substr(dash + 1));
      if (!shortest || !longest) return Refusal::forms;
      if (*shortest < 1 || *longest < 1 || *shortest > longest_us() || *longest > longest_us())
        return Refusal::write_cycle_range;
      if (*shortest > *longest) return Refusal::write_cycle_order;
      options.write_cycle.shortest = std::chrono::microseconds(*shortest);
      options.write_cycle.longest = std::chrono::microseconds(*longest);
    } else if (key == "seed") {
      // Any number that 64 bits hold.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return Refusal::forms;
      const auto significant = value.substr(std::min(value.find_first_not_of('0'), value.size()));
      const std::string_view largest = "18446744073709551615";
      if (significant.size() > largest.size() ||
          (significant.size() == largest.size() && significant > largest))
        return Refusal::seed_range;
      options.write_cycle.seed = std::strtoull(std::string(value).c_str(), nullptr, 10);
    } else if (key == "pause") {
      // A bus access from 1 to what 64 bits hold; anything else is no form of it.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return Refusal::forms;
      const auto significant = value.substr(std::min(value.find_first_not_of('0'), value.size()));
      const std::string_view largest = "18446744073709551615";
      if (significant.empty() || significant.size() > largest.size() ||
          (significant.size() == largest.size() && significant > largest))
        return Refusal::forms;
      options.pause_at = std::strtoull(std::string(value).c_str(), nullptr, 10);
    } else {
      fail("an option form this target does not know:", key);
    }
    return std::nullopt;
  }
  return Refusal::forms;
}

// The options as the table describes them, comma-separated.
ExpectedOptions expected_options(std::string_view text) {
  Options options;
  if (text.empty()) return {options};
  bool tray_gives = false;  // an item given that a tray's files give
  for (;;) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (const auto refusal = take_item(options, item)) return {std::nullopt, *refusal};
    const std::string_view key = item.substr(0, item.find('='));
    tray_gives = tray_gives || key == "chip" || key == "fault" || key == "state";
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!options.tray.empty() && tray_gives) return {std::nullopt, Refusal::beside_tray};
  return {options};
}

bool same(const Options& a, const Options& b) {
  return a.chip == b.chip && a.defect == b.defect && a.virtual_clock == b.virtual_clock &&
         a.write_cycle == b.write_cycle && a.state == b.state && a.tray == b.tray &&
         a.board == b.board && a.pause_at == b.pause_at;
}

const velnor::test_support::TempDir& scratch() {
  static const velnor::test_support::TempDir folder;
  return folder;
}

void check_parse(const char* setting, std::string_view text,
                 const std::optional<BoardSetting>& expected) {
  try {
    const BoardSetting got = velnor::platform::parse_board_setting(setting);
    if (!expected) fail("took the setting", text);
    if (got.kind != expected->kind || got.sim_options != expected->sim_options)
      fail("read the setting wrongly", text);
  } catch (const BoardError& refusal) {
    if (expected) fail("refused the setting", text);
    if (!contains(refusal.what(), velnor::platform::accepted_boards()) ||
        !contains(refusal.what(), "VELNOR_BOARD=" + std::string(text)))
      fail("the refusal names no accepted form:", refusal.what());
  }
}

void check_timing(const char* setting, std::string_view text) {
  using velnor::platform::TimingProfile;
  const std::optional<TimingProfile> expected =
      text.empty() || text == "standard" ? std::optional(TimingProfile::standard)
      : text == "fast"                   ? std::optional(TimingProfile::fast)
                                         : std::nullopt;
  try {
    if (velnor::platform::parse_timing_setting(setting) != expected)
      fail(expected ? "read the timing wrongly:" : "took the timing", text);
  } catch (const BoardError& refusal) {
    if (expected) fail("refused the timing", text);
    if (!contains(refusal.what(), velnor::platform::accepted_timings) ||
        !contains(refusal.what(), "VELNOR_TIMING=" + std::string(text)))
      fail("the timing's refusal names no accepted form:", refusal.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = bytes[0];
  const std::string_view rest(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const auto end = rest.find('\0');  // an environment value ends at a NUL
  const std::string text(rest.substr(0, end));
  const std::string_view after = end == std::string_view::npos ? "" : rest.substr(end + 1);
  const std::string timing(after.substr(0, after.find('\0')));
  check_timing(timing.empty() && (flags & 8) != 0 ? nullptr : timing.c_str(), timing);
  const char* setting = text.empty() && (flags & 4) != 0 ? nullptr : text.c_str();
  const bool traced = (flags & 1) != 0;
  const auto trace = scratch() / ((flags & 2) != 0 ? "run.vcd" : "run.trace");
  const std::optional<BoardSetting> expected = expected_setting(text);

  check_parse(setting, text, expected);

  SimRequests sim;
  const velnor::platform::SimFactory factory = [&sim](std::string_view options) {
    ++sim.count;
    sim.options = std::string(options);
    sim.parsed = velnor::sim::parse_options(options);
    return std::unique_ptr<velnor::platform::Board>(std::make_unique<UnopenedBoard>());
  };
  const bool sim_setting = expected && expected->kind == BoardSetting::Kind::sim;
  const ExpectedOptions expected_sim =
      sim_setting ? expected_options(expected->sim_options) : ExpectedOptions{};
  const bool made_expected = expected && (!sim_setting || expected_sim.options) &&
                             (expected->kind != BoardSetting::Kind::direct ||
                              velnor::platform::direct_built());
  try {
    auto board = velnor::platform::make_board(setting, traced ? trace.c_str() : nullptr, factory,
                                              velnor::sim::make_vcd_trace);
    if (!made_expected) fail("made a board of", text);
    if (board == nullptr) fail("made no board and said nothing:", text);
    if (board->simulated() != sim_setting) fail("made the wrong kind of board for", text);
    if (sim_setting && !same(*sim.parsed, *expected_sim.options))
      fail("read the options wrongly:", text);
    if (traced != std::filesystem::exists(trace)) fail("the trace file is not as asked");
  } catch (const BoardError& refusal) {
    const std::string_view message = refusal.what();
    if (made_expected) fail("refused", message);
    if (!expected) {
      if (!contains(message, velnor::platform::accepted_boards()))
        fail("the refusal names no accepted form:", message);
    } else if (sim_setting && expected_sim.refusal == Refusal::forms) {
      if (!contains(message, velnor::sim::accepted_options()) ||
          !contains(message, "sim[:key=value,...]"))
        fail("the options' refusal names no accepted form:", message);
    } else if (sim_setting && expected_sim.refusal == Refusal::beside_tray) {
      if (!contains(message, "does not go with tray="))
        fail("the tray's refusal says not why:", message);
    } else if (sim_setting) {
      const char* const says[] = {nullptr, "write cycle is 1 to",
                                  "the shorter write cycle comes first",
                                  "the seed is a whole number from 0 to"};
      if (!contains(message, says[static_cast<int>(expected_sim.refusal)]))
        fail("the refusal does not say what is wrong with the value:", message);
    } else if (message != velnor::platform::direct_not_built_message()) {
      fail("refused direct with the wrong message:", message);
    }
    if (std::filesystem::exists(trace)) fail("a refused setting left a trace file");
  }
  if (sim.count != (sim_setting ? 1 : 0)) fail("the simulator was asked the wrong number of times");
  if (sim_setting && sim.options != expected->sim_options) fail("handed on other options:", sim.options);
  std::filesystem::remove(trace);
  if (!std::filesystem::is_empty(scratch().path())) fail("a file was left by", text);
  return 0;
}
