/*
 * Reads result rows from logs and ledgers, tallies them and prints the tally as text or JSON, with
 * an HTML page on request. Rows flow from read_source into Report::take, which adds each counted
 * row to the totals, to one group per dimension and to a per-second time map. Rows with a serial
 * number also update that number's Unit, and Report::finish turns the Units into yield counts, so
 * it has to run after the last row and before any output. The page is built from the same JSON
 * object that --json prints, so the two show the same rounded figures.
 */
#include "commands/production/report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "commands/chip/result.h"
#include "commands/production/log_rows.h"
#include "commands/production/pg_ledger.h"
#include "commands/production/results_log.h"
#include "platform/escaped_name.h"
#include "platform/replace_file.h"

namespace velnor::commands {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view usage =
    "Usage: velnor report SOURCE... [--json] [--html FILE]\n"
    "\n"
    "What results logs (CSV, or JSON Lines: .jsonl) and ledgers (a libpq URI) hold, per\n"
    "job, station, board and run: chips, passed, failed, the first-pass yield (the\n"
    "chips, or serial numbers, that passed at their first attempt), the final yield, the\n"
    "causes of failure and the chips per hour over time. A log's station is its file's\n"
    "name without the extension.\n"
    "  --json       the report as one JSON object on standard output\n"
    "  --html FILE  the report as one page with its charts, nothing fetched\n"
    "\n"
    "Exit status: 0 done, 2 a source or the page refused, 3 a ledger cannot be reached.\n";

// The groupings of the report, in the order shown.
constexpr std::array<std::string_view, 4> dimensions{"job", "station", "board", "run"};

// Two kinds of count live here. Chips counts rows, and equals passed + failed + interrupted; units
// counts a serial number once however many rows it has. The yields divide by units and the hourly
// rate by chips. A serial number that fails and then passes gives chips 2, units 1, first_pass 0
// and final_pass 1.
struct Stats {
  long chips = 0;
  long passed = 0;
  long failed = 0;
  long interrupted = 0;
  long units = 0;       // chips, or serial numbers, tried
  long first_pass = 0;  // of them, passed at the first attempt
  long final_pass = 0;  // passed at any attempt
  double seconds = 0;   // the boards' own time over the chips
  std::optional<std::time_t> first;
  std::optional<std::time_t> last;

  // The caller never sets pass and failure together; neither set means interrupted. Each bool adds
  // 0 or 1.
  void take(bool pass, bool failure, double chip_seconds, std::optional<std::time_t> at) {
    ++chips;
    passed += pass;
    failed += failure;
    interrupted += !pass && !failure;
    seconds += chip_seconds;
    if (at) {
      // Rows from several sources can arrive out of time order, so the ends are kept as a minimum
      // and a maximum, not as the first and latest row seen.
      first = first ? std::min(*first, *at) : *at;
      last = last ? std::max(*last, *at) : *at;
    }
  }
  void unit(bool first_attempt, bool at_last) {
    ++units;
    first_pass += first_attempt;
    final_pass += at_last;
  }
  // With no units the yield is 0, which avoids a division by zero. A group can hold chips and
  // still have no units, when its serial numbers were first tried in another group.
  double first_pass_yield() const { return units ? 100.0 * static_cast<double>(first_pass) / static_cast<double>(units) : 0; }
  double final_yield() const { return units ? 100.0 * static_cast<double>(final_pass) / static_cast<double>(units) : 0; }
  // Over the time from the first row to the last; where the rows span less than a minute
  // (a run on a fast board), over the chips' own seconds.
  double per_hour() const {
    // A missing time leaves the span 0, which falls back to the chips' seconds. Thirty chips of 2
    // seconds each whose rows span 59 seconds give 30 / (60 / 3600) = 1800 per hour; 120 chips
    // over a span of 3600 seconds give 120.
    const double span = first && last ? static_cast<double>(*last - *first) : 0;
    const double hours = (span >= 60 ? span : seconds) / 3600;
    return hours > 0 ? static_cast<double>(chips) / hours : 0;
  }
};

// A serial number's attempts: the groups of its first, and whether that one and any passed.
struct Unit {
  // Indexes into Report's groups_, one per dimension in the order of dimensions.
  std::array<std::uint32_t, dimensions.size()> groups{};
  bool first_passed = false;
  bool passed = false;
};

// One value of one dimension, such as one board. Causes counts failed rows only, under the text
// cause_of makes.
struct Group {
  std::string name;
  Stats stats;
  std::map<std::string, long> causes;
};

// Holds the rows of a single second in Report's times_, and the rows of a whole interval once
// buckets() has merged them. Interrupted rows are in chips, so a bucket's yield is passed rows
// over rows, not the first-pass yield of serial numbers.
struct Bucket {
  long chips = 0;
  long passed = 0;
};

// Gives nothing for text shorter than the 19 characters of a full date and time, or text that does
// not parse. What follows the seconds is ignored.
std::optional<std::time_t> parse_time(const std::string& text) {
  // Zeroed because strptime sets only the fields its format names.
  std::tm parts{};
  if (text.size() < 19 || ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr)
    return std::nullopt;
  // The fields are taken as UTC whatever the machine's time zone; time_text writes them back the
  // same way.
  return ::timegm(&parts);
}

// A fault as its cause: the numbers in it made N, so that "1028 locations differ" and
// "3 locations differ" are one cause.
std::string cause_of(const std::string& fault) {
  std::string cause;
  bool digits = false;
  for (const char c : fault) {
    const bool digit = c >= '0' && c <= '9';
    // Only the first digit of a stretch writes an N, and a non-digit ends the stretch: "12 of
    // 1028" becomes "N of N", and "1.5" becomes "N.N".
    if (digit && !digits) cause += 'N';
    if (!digit) cause += c;
    digits = digit;
  }
  return cause.empty() ? "(no reason given)" : cause;
}

class Report {
 public:
  // Takes one row, whose cells must reach every column looked up in the members below, as the
  // indexing is unchecked. The order of calls matters: the first row seen for a serial number is
  // its first attempt, whatever the row's time says.
  void take(const std::string& station, const std::string& run,
            const std::vector<std::string>& cells) {
    const std::string& result = cells[result_];
    // A started row is no outcome. Without this return it would count as a failure, since a result
    // other than passed and interrupted is one.
    if (result == "started") return;
    const bool pass = result == "passed";
    // Any result text not known here is a failure, and its fault text is then counted as a cause.
    const bool failure = !pass && result != "interrupted";
    const std::optional<std::time_t> at = parse_time(cells[time_]);
    double chip_seconds = 0;
    if (!cells[seconds_].empty()) chip_seconds = std::strtod(cells[seconds_].c_str(), nullptr);
    // The order must match dimensions, since position d picks both the name here and the group
    // list below. Pointers avoid copying the strings for each row.
    const std::array<const std::string*, dimensions.size()> names{&cells[job_], &station,
                                                                  &cells[board_], &run};
    std::array<std::uint32_t, dimensions.size()> ids{};
    for (std::size_t d = 0; d < dimensions.size(); ++d) {
      ids[d] = group_id(d, *names[d]);
      // Taken after group_id, which may append to this vector and so move its elements; a
      // reference taken earlier could dangle.
      Group& group = groups_[d][ids[d]];
      group.stats.take(pass, failure, chip_seconds, at);
      if (failure) ++group.causes[cause_of(cells[fault_])];
    }
    total_.take(pass, failure, chip_seconds, at);
    if (failure) ++causes_[cause_of(cells[fault_])];
    // A row without a readable time still counts in the totals and groups, but is absent from the
    // charts over time.
    if (at) {
      Bucket& bucket = times_[*at];
      ++bucket.chips;
      bucket.passed += pass;
    }
    const std::string& serial = cells[serial_];
    // Without a serial number attempts cannot be tied together, so the row is a unit of its own,
    // and its result is both its first and its final one.
    if (serial.empty()) {
      count_unit(ids, pass, pass);
      return;
    }
    // The separator keeps field and serial apart, so that "ab" with "c" and "a" with "bc" stay two
    // keys. The same serial under two fields is two units.
    const std::string key = cells[field_] + '\x1f' + serial;
    const auto [unit, fresh] = units_.try_emplace(key);
    // The unit belongs to the groups of its first row. If a serial fails on board A and passes on
    // board B, each board counts a chip, but only A gets the unit, with first_pass 0 and
    // final_pass 1.
    if (fresh) {
      unit->second.groups = ids;
      unit->second.first_passed = pass;
    }
    // Once passed, a unit stays passed, even when a later row for it fails or is interrupted.
    unit->second.passed = unit->second.passed || pass;
  }

  // Once every row is in.
  void finish() {
    // Units wait until now because a later row could still change whether one passed in the end.
    // Before this call the yields cover only rows without a serial number.
    for (const auto& [key, unit] : units_) count_unit(unit.groups, unit.first_passed, unit.passed);
    // Emptied so that a second call would not count the same units again.
    units_.clear();
  }

  // The key names are relied on by html(), which reads them back, so a key renamed here must be
  // renamed there too. Keys keep the order in which they are added.
  ordered_json json(const std::vector<std::string>& sources) const {
    ordered_json out;
    out["sources"] = sources;
    out["total"] = stats_json(total_);
    for (std::size_t d = 0; d < dimensions.size(); ++d) {
      ordered_json list = ordered_json::array();
      for (const Group& group : sorted(d)) {
        // The doubled braces make an object with one key, such as "board" with the board's name;
        // the key is the dimension's own name, and html() looks the name up by it.
        ordered_json item{{std::string(dimensions[d]), group.name}};
        item.update(stats_json(group.stats));
        item["causes"] = causes_json(group.causes);
        list.push_back(item);
      }
      out["by_" + std::string(dimensions[d])] = list;
    }
    out["causes"] = causes_json(causes_);
    const long width = bucket_width();
    ordered_json points = ordered_json::array();
    // Intervals without a row give no point. The rate divides by the full width: 5 chips in a 300
    // second bucket are 5 * 3600 / 300 = 60 per hour.
    for (const auto& [start, bucket] : buckets(width)) {
      points.push_back({{"time", time_text(start)},
                        {"chips", bucket.chips},
                        {"passed", bucket.passed},
                        {"yield", round1(bucket.chips ? 100.0 * static_cast<double>(bucket.passed) /
                                                             static_cast<double>(bucket.chips)
                                                       : 0)},
                        {"chips_per_hour", round1(static_cast<double>(bucket.chips) * 3600 /
                                                  static_cast<double>(width))}});
    }
    out["over_time"] = {{"bucket_seconds", width}, {"points", points}};
    return out;
  }

  std::string text() const {
    std::string out = "Chips " + std::to_string(total_.chips) + ", passed " +
                      std::to_string(total_.passed) + ", failed " + std::to_string(total_.failed) +
                      "; first-pass yield " + percent(total_.first_pass_yield()) +
                      ", final yield " + percent(total_.final_yield()) + ", " +
                      number(total_.per_hour()) + " chips per hour\n";
    for (std::size_t d = 0; d < dimensions.size(); ++d) {
      out += "\nBy " + std::string(dimensions[d]) + ":\n";
      char line[256];
      std::snprintf(line, sizeof line, "  %-24s %8s %8s %8s %11s %7s %9s\n",
                    std::string(dimensions[d]).c_str(), "chips", "passed", "failed",
                    "first-pass", "final", "chips/h");
      out += line;
      for (const Group& group : sorted(d)) {
        const Stats& s = group.stats;
        std::snprintf(line, sizeof line, "  %-24s %8ld %8ld %8ld %11s %7s %9s\n",
                      group.name.c_str(), s.chips, s.passed, s.failed,
                      percent(s.first_pass_yield()).c_str(), percent(s.final_yield()).c_str(),
                      number(s.per_hour()).c_str());
        out += line;
      }
    }
    out += "\nCauses of failure:\n";
    if (causes_.empty()) out += "  none\n";
    for (const auto& [cause, count] : by_count(causes_))
      out += "  " + std::to_string(count) + "  " + cause + "\n";
    return out;
  }

  std::string html(const std::vector<std::string>& sources) const;

 private:
  // Finds the index of a name in its dimension, adding a new group on first sight. An id is the
  // group's position in groups_[d], so groups may only be appended, never reordered or removed. An
  // empty name shares the group shown as "(none)".
  std::uint32_t group_id(std::size_t d, const std::string& name) {
    const std::string shown = name.empty() ? "(none)" : name;
    auto& ids = ids_[d];
    const auto found = ids.find(shown);
    if (found != ids.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(groups_[d].size());
    ids.emplace(shown, id);
    groups_[d].push_back({shown, {}, {}});
    return id;
  }

  void count_unit(const std::array<std::uint32_t, dimensions.size()>& ids, bool first,
                  bool last) {
    total_.unit(first, last);
    for (std::size_t d = 0; d < dimensions.size(); ++d) groups_[d][ids[d]].stats.unit(first, last);
  }

  // Sorts a copy, since ids_ and the waiting units refer to groups by position. Names are unique
  // within a dimension, so the order is fully settled.
  std::vector<Group> sorted(std::size_t d) const {
    std::vector<Group> list = groups_[d];
    std::sort(list.begin(), list.end(),
              [](const Group& a, const Group& b) { return a.name < b.name; });
    return list;
  }

  // Most frequent first. The map is already in alphabetical order and the sort is stable, so
  // causes with equal counts stay alphabetical.
  static std::vector<std::pair<std::string, long>> by_count(const std::map<std::string, long>& causes) {
    std::vector<std::pair<std::string, long>> list(causes.begin(), causes.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return list;
  }

  // An array and not an object keyed by cause, so the order by count reaches the reader.
  static ordered_json causes_json(const std::map<std::string, long>& causes) {
    ordered_json list = ordered_json::array();
    for (const auto& [cause, count] : by_count(causes)) list.push_back({{"cause", cause}, {"count", count}});
    return list;
  }

  // Rounds to one decimal, halves away from zero: 66.67 becomes 66.7.
  static double round1(double value) { return std::round(value * 10) / 10; }

  static ordered_json stats_json(const Stats& s) {
    return {{"chips", s.chips},
            {"passed", s.passed},
            {"failed", s.failed},
            {"interrupted", s.interrupted},
            {"first_pass_yield", round1(s.first_pass_yield())},
            {"final_yield", round1(s.final_yield())},
            {"chips_per_hour", round1(s.per_hour())}};
  }

  static std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", value);
    return text;
  }
  static std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  static std::string time_text(std::time_t at) {
    std::tm parts{};
    ::gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
  }

  // Five minutes over a span of two hours at most, an hour over two days, else a day.
  long bucket_width() const {
    // No times means no points, but the width is still reported and must not be zero, as buckets()
    // and the rate divide by it.
    if (times_.empty()) return 3600;
    const std::time_t span = times_.rbegin()->first - times_.begin()->first;
    // Both limits are inclusive: a span of 7200 seconds gives buckets of 300, 7201 gives 3600, and
    // 172801 gives 86400.
    return span <= 7200 ? 300 : span <= 172800 ? 3600 : 86400;
  }
  std::map<std::time_t, Bucket> buckets(long width) const {
    std::map<std::time_t, Bucket> out;
    for (const auto& [at, bucket] : times_) {
      // Rounds down to a multiple of the width counted from the epoch, not from the first row: at
      // width 300, 10:07:12 falls in the bucket of 10:05:00, and day buckets start at midnight
      // UTC.
      Bucket& into = out[at - at % width];
      into.chips += bucket.chips;
      into.passed += bucket.passed;
    }
    return out;
  }

  // Column positions are looked up once per Report by name, so take() does not depend on a fixed
  // column order.
  const std::size_t time_ = column_index("time");
  const std::size_t result_ = column_index("result");
  const std::size_t fault_ = column_index("fault");
  const std::size_t job_ = column_index("job");
  const std::size_t board_ = column_index("board");
  const std::size_t serial_ = column_index("serial");
  const std::size_t field_ = column_index("serial_field");
  const std::size_t seconds_ = column_index("seconds");
  Stats total_;
  std::array<std::vector<Group>, dimensions.size()> groups_;
  std::array<std::unordered_map<std::string, std::uint32_t>, dimensions.size()> ids_;
  std::map<std::string, long> causes_;
  // Kept per second because the bucket width depends on the whole span, which is known only after
  // the last row.
  std::map<std::time_t, Bucket> times_;
  std::unordered_map<std::string, Unit> units_;
};

// Fits both element text and attribute values in either kind of quote. Going character by
// character means the ampersand of an entity just written is not escaped again.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fixed(double value, int decimals = 1) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// One bar chart, horizontal: a label and a bar per item, its value written beside it.
std::string bar_chart(const std::string& id, const std::string& title,
                      const std::vector<std::pair<std::string, double>>& items) {
  const int row = 26;
  // At least one row is reserved, so the word "none" has room when there are no items; three items
  // give 3 * 26 + 40 = 118.
  const int height = std::max<int>(1, static_cast<int>(items.size())) * row + 40;
  std::string svg = "<figure><figcaption>" + escaped(title) + "</figcaption>\n<svg id=\"" + id +
                    "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"" +
                    std::to_string(height) + "\" viewBox=\"0 0 720 " + std::to_string(height) +
                    "\" role=\"img\">\n";
  if (items.empty()) svg += "<text x=\"10\" y=\"30\">none</text>\n";
  double most = 0;
  for (const auto& item : items) most = std::max(most, item.second);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const int y = 20 + static_cast<int>(i) * row;
    // The largest value gets 400 units and the rest scale to it: with 10 and 5 the bars are 400
    // and 200 wide. If the values are all zero the widths are 0, without dividing by zero.
    const double width = most > 0 ? 400 * items[i].second / most : 0;
    // The label is cut before escaping, so the cut cannot split an entity. The whole label stays
    // in the bar's data-label.
    svg += "<text x=\"250\" y=\"" + std::to_string(y + 15) + "\" text-anchor=\"end\">" +
           escaped(items[i].first.substr(0, 40)) + "</text>";
    svg += "<rect class=\"bar\" x=\"260\" y=\"" + std::to_string(y) + "\" width=\"" + fixed(width) +
           "\" height=\"18\" data-label=\"" + escaped(items[i].first) + "\" data-value=\"" +
           fixed(items[i].second, 0) + "\"/>";
    svg += "<text x=\"" + fixed(266 + width) + "\" y=\"" + std::to_string(y + 15) + "\">" +
           fixed(items[i].second, 0) + "</text>\n";
  }
  return svg + "</svg></figure>\n";
}

// A chart over time: a polyline (yield) or bars (chips per hour), the points' values as
// their data.
std::string time_chart(const std::string& id, const std::string& title, const ordered_json& points,
                       const char* key, bool line, double top) {
  const double w = 720;
  const double h = 240;
  const double left = 60;
  const double bottom = 30;
  std::string svg = "<figure><figcaption>" + escaped(title) + "</figcaption>\n<svg id=\"" + id +
                    "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"720\" height=\"240\" "
                    "viewBox=\"0 0 720 240\" role=\"img\">\n";
  // The value top is the least height of the scale. The yield chart passes 100, so its axis stays
  // at 0 to 100; the rate chart passes 0, so its largest value sets the scale.
  double most = top;
  for (const auto& point : points) most = std::max(most, point[key].get<double>());
  // Keeps the division by most below valid when there are no points or only zeros.
  if (most <= 0) most = 1;
  svg += "<line class=\"axis\" x1=\"" + fixed(left) + "\" y1=\"10\" x2=\"" + fixed(left) +
         "\" y2=\"" + fixed(h - bottom) + "\"/><line class=\"axis\" x1=\"" + fixed(left) +
         "\" y1=\"" + fixed(h - bottom) + "\" x2=\"" + fixed(w - 10) + "\" y2=\"" +
         fixed(h - bottom) + "\"/>\n";
  svg += "<text x=\"" + fixed(left - 6) + "\" y=\"18\" text-anchor=\"end\">" + fixed(most, 0) +
         "</text><text x=\"" + fixed(left - 6) + "\" y=\"" + fixed(h - bottom) +
         "\" text-anchor=\"end\">0</text>\n";
  const std::size_t n = points.size();
  // Points are spaced evenly by position, not by time, so a gap without rows takes no width. Four
  // points get 640 / 4 = 160 each, the first centred at 60 + 80 = 140.
  const double step = n > 0 ? (w - left - 20) / static_cast<double>(n) : 0;
  std::string polyline;
  for (std::size_t i = 0; i < n; ++i) {
    const double value = points[i][key].get<double>();
    const double x = left + step * (static_cast<double>(i) + 0.5);
    // SVG's y grows downward, so zero lies at 210 and the top of the scale at 10. A yield of 50 on
    // a scale of 100 gives 210 - 200 * 50 / 100 = 110.
    const double y = (h - bottom) - (h - bottom - 10) * value / most;
    const std::string data = " data-time=\"" + escaped(points[i]["time"].get<std::string>()) +
                             "\" data-value=\"" + fixed(value) + "\"";
    if (line) {
      polyline += fixed(x) + "," + fixed(y) + " ";
      svg += "<circle class=\"point\" cx=\"" + fixed(x) + "\" cy=\"" + fixed(y) + "\" r=\"3\"" +
             data + "/>\n";
    } else {
      svg += "<rect class=\"bar\" x=\"" + fixed(x - step * 0.4) + "\" y=\"" + fixed(y) +
             "\" width=\"" + fixed(step * 0.8) + "\" height=\"" + fixed(h - bottom - y) + "\"" +
             data + "/>\n";
    }
  }
  // A polyline of a single point draws nothing; its circle still shows the value.
  if (line && n > 0) svg += "<polyline class=\"line\" points=\"" + polyline + "\"/>\n";
  if (n > 0) {
    svg += "<text x=\"" + fixed(left) + "\" y=\"" + fixed(h - 8) + "\">" +
           escaped(points[0]["time"].get<std::string>()) + "</text>";
    svg += "<text x=\"" + fixed(w - 10) + "\" y=\"" + fixed(h - 8) + "\" text-anchor=\"end\">" +
           escaped(points[n - 1]["time"].get<std::string>()) + "</text>\n";
  }
  return svg + "</svg></figure>\n";
}

std::string Report::html(const std::vector<std::string>& sources) const {
  // The tables and charts read only from this object, so nothing is counted or rounded a second
  // time here.
  const ordered_json data = json(sources);
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<title>velnor report</title>\n<style>\n"
      "body{font-family:sans-serif;margin:2em;color:#222}\n"
      "table{border-collapse:collapse;margin:0 0 1.5em}\n"
      "td,th{border:1px solid #bbb;padding:2px 8px;text-align:right}\n"
      "td:first-child,th:first-child{text-align:left}\n"
      "th{background:#eee}\n"
      "figure{margin:1em 0}figcaption{font-weight:bold}\n"
      "svg text{font-size:12px;fill:#222}\n"
      ".bar{fill:#4a7fb5}.line{fill:none;stroke:#c0392b;stroke-width:2}\n"
      ".point{fill:#c0392b}.axis{stroke:#555}\n"
      "</style></head><body>\n<h1>velnor report</h1>\n<p id=\"sources\">";
  for (const std::string& source : sources) page += escaped(source) + " ";
  const ordered_json& total = data["total"];
  page += "</p>\n<table id=\"total\"><tr><th></th><th>chips</th><th>passed</th><th>failed</th>"
          "<th>first-pass yield %</th><th>final yield %</th><th>chips per hour</th></tr>\n";
  // Writes one table row. The keys must be those of stats_json, and their order that of the table
  // headings. The data attributes name the group, item and figure of each cell.
  const auto row = [](const std::string& group, const std::string& name, const ordered_json& s) {
    std::string tr = "<tr><td>" + escaped(name) + "</td>";
    for (const char* key : {"chips", "passed", "failed", "first_pass_yield", "final_yield",
                            "chips_per_hour"}) {
      tr += "<td data-group=\"" + escaped(group) + "\" data-name=\"" + escaped(name) +
            "\" data-key=\"" + key + "\">" + s[key].dump() + "</td>";
    }
    return tr + "</tr>\n";
  };
  page += row("total", "all", total) + "</table>\n";
  page += time_chart("yield", "Yield over time (%)", data["over_time"]["points"], "yield", true, 100);
  page += time_chart("rate", "Chips per hour over time", data["over_time"]["points"],
                     "chips_per_hour", false, 0);
  std::vector<std::pair<std::string, double>> causes;
  for (const auto& cause : data["causes"]) causes.emplace_back(cause["cause"], cause["count"].get<double>());
  page += bar_chart("causes", "Failures by cause", causes);
  for (const char* d : {"board", "station"}) {
    std::vector<std::pair<std::string, double>> failed;
    for (const auto& group : data["by_" + std::string(d)])
      failed.emplace_back(group[d], group["failed"].get<double>());
    page += bar_chart(std::string("failed-by-") + d, std::string("Failures by ") + d, failed);
  }
  for (const std::string_view d : dimensions) {
    const std::string name(d);
    page += "<h2>By " + name + "</h2>\n<table id=\"by-" + name + "\"><tr><th>" + name +
            "</th><th>chips</th><th>passed</th><th>failed</th><th>first-pass yield %</th>"
            "<th>final yield %</th><th>chips per hour</th></tr>\n";
    for (const auto& group : data["by_" + name]) page += row(name, group[name], group);
    page += "</table>\n";
  }
  return page + "</body></html>\n";
}

// A failure to write is rethrown as Refused, naming the page's path. Left as a FileError it would
// reach run_report_command's last handler, which reports it as a fault of standard output.
void write_page(const std::string& path, const std::string& page) {
  try {
    platform::Replacement file(path);
    file.write(std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
    file.commit();
  } catch (const FileError& failed) {
    throw Refused("--html " + platform::escaped_name(path) + ": cannot be written: " +
                  failed.what());
  }
}

// An empty html means no page is asked for.
struct Words {
  std::vector<std::string> sources;
  bool json = false;
  std::string html;
  bool help = false;
};

Words read_words(const std::vector<std::string>& args) {
  Words words;
  // Starts at 1, leaving the first argument unread.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") {
      words.help = true;
    } else if (word == "--json") {
      words.json = true;
    } else if (word == "--html") {
      if (i + 1 >= args.size()) throw Refused("--html needs a FILE");
      // The next word is taken as the file name whatever it looks like, even with leading dashes,
      // and skipped by the loop. When --html is repeated the last one wins.
      words.html = args[++i];
    } else if (word.starts_with("--html=")) {
      words.html = word.substr(7);
    } else if (word.starts_with("--")) {
      throw Refused("unknown option '" + platform::escaped_name(word) + "'");
    } else {
      // Only a double dash marks an unknown option, so a word with a single dash other than -h is
      // taken as a source.
      words.sources.push_back(word);
    }
  }
  // Help needs no source, but the other words have still been read, so an unknown option next to
  // --help is refused.
  if (!words.help && words.sources.empty()) throw Refused("give a SOURCE: a log or a ledger");
  return words;
}

// Each source's rows into the report: a ledger's as recorded, a log's with its runs
// and its station, the log's name.
void read_source(const std::string& source, Report& report, CommandIo& console) {
  if (names_ledger(source)) {
    PgLedger ledger(source, PgLedger::Use::reading);
    ledger.each_row([&](const std::string& station, const std::string& run,
                        std::vector<std::string>& cells) { report.take(station, run, cells); });
    return;
  }
  // Only the last extension is dropped: "line.1.jsonl" gives "line.1". Logs of the same name in
  // different directories therefore count as one station.
  const std::string station = std::filesystem::path(source).stem().string();
  const LogReading reading =
      each_log_row(source, [&](const std::string& run, const std::vector<std::string>& cells) {
        report.take(station, run, cells);
      });
  // The notice goes to standard error, leaving the report on standard output whole, and does not
  // change the exit status.
  if (reading.broken_lines > 0)
    console.err("velnor report: " + platform::escaped_name(source) + ": " +
                plural(reading.broken_lines, "line that is", "lines that are") +
                " not a whole row, passed over\n");
}

}  // namespace

// Sources are read in the order given, which decides a serial number's first attempt when several
// hold it. The page is written before standard output, so a page that is refused leaves no report
// there; with --html alone the text report is still printed.
int run_report_command(const std::vector<std::string>& args, CommandIo& console) {
  try {
    const Words words = read_words(args);
    if (words.help) {
      console.out(std::string(usage));
      return 0;
    }
    Report report;
    for (const std::string& source : words.sources) read_source(source, report, console);
    report.finish();
    // The sources as said, a ledger's without anything but where it is.
    if (!words.html.empty()) write_page(words.html, report.html(words.sources));
    if (words.json) console.out(report.json(words.sources).dump() + "\n");
    else console.out(report.text());
    return 0;
  } catch (const LedgerLost& lost) {
    console.err("velnor report: a ledger cannot be reached: " + std::string(lost.what()) + "\n");
    // A ledger that cannot be reached has its own status; the handlers below fall through to the 2
    // at the end.
    return 3;
  } catch (const LedgerRefused& refused) {
    console.err("velnor report: " + std::string(refused.what()) + "\n");
  } catch (const Refused& refused) {
    console.err("velnor report: " + std::string(refused.what()) + "\n");
  } catch (const FileError& failed) {
    console.err("velnor report: standard output: " + std::string(failed.what()) + "\n");
  }
  return 2;
}

}  // namespace velnor::commands
