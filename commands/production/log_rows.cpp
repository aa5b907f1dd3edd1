/*
 * Reads a results log from start to end and hands each whole row to a callback with the run it
 * belongs to. A CSV log has its header checked first, and that sets how many fields each row must
 * have; JSON Lines needs no header. Lines that are cut short or malformed are counted and passed
 * over. Rows that name no run go through one splitter in file order, since it tells runs apart by
 * the chips seen so far.
 */
#include "commands/production/log_rows.h"

#include <algorithm>
#include <istream>
#include <nlohmann/json.hpp>

#include "commands/chip/result.h"
#include "commands/production/results_log.h"
#include "image/hex_file.h"

namespace velnor::commands {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw Refused(path + ": " + why);
}

// The log's columns as its CSV header names them: every column, or the first ones of a
// log of an earlier version.
std::size_t header_columns(const std::string& path, const std::string& line) {
  const std::vector<std::string> names = csv_fields(line).fields;
  const bool known = names.size() == log_columns.size() ||
                     std::find(earlier_log_columns.begin(), earlier_log_columns.end(),
                               names.size()) != earlier_log_columns.end();
  for (std::size_t i = 0; known && i < names.size(); ++i) {
    // The older name is accepted in the CRC-32 column alone.
    if (names[i] != log_columns[i] && !(i == chip_crc32_column && names[i] == old_chip_crc32_name))
      refuse(path, "is not a results log of velnor: its header names '" + names[i] + "'");
  }
  if (!known) refuse(path, "is not a results log of velnor: its first line is no log header");
  return names.size();
}

}  // namespace

const std::string& RunSplitter::run_of(const std::string& chip, bool claim,
                                       const std::string& time, long line) {
  // A claim comes before its chip's result: after either, it is the next run's.
  const bool again = done_.count(chip) > 0 || (claim && claimed_.count(chip) > 0);
  // Started 1, started 2, result 2, result 1 stay one run; another started 1 finds chip 1 in
  // claimed_ and opens the next. Clearing both sets leaves this reference valid.
  std::unordered_set<std::string>& seen = claim ? claimed_ : done_;
  if (run_.empty() || again) {
    run_ = time + " line " + std::to_string(line);
    claimed_.clear();
    done_.clear();
  }
  seen.insert(chip);
  return run_;
}

LogReading each_log_row(
    const std::string& path,
    const std::function<void(const std::string& run, const std::vector<std::string>& cells)>& row) {
  std::unique_ptr<std::istream> in;
  try {
    in = image::open_for_reading(path, {.regular_only = true, .pending_stop = {}});
  } catch (const FileError& failed) {
    refuse(path, std::string("cannot be read: ") + failed.what());
  }
  const bool json_lines = path.ends_with(".jsonl");
  LogReading reading;
  RunSplitter runs;
  std::size_t columns = 0;
  std::vector<std::string> cells;
  const std::size_t chip = column_index("chip");
  const std::size_t result = column_index("result");
  const std::size_t time = column_index("time");
  const std::size_t run = column_index("run");
  std::string line;
  for (long number = 1; std::getline(*in, line); ++number) {
    // A last line without its line end was cut short.
    const bool ended = !in->eof();
    if (!json_lines && number == 1) {
      columns = header_columns(path, line);
      continue;
    }
    if (line.empty() || (!line.empty() && line.back() == '\r' && line.size() == 1)) continue;
    bool whole = ended;
    if (json_lines) {
      // With exceptions off, bad JSON comes back as a discarded value, which is no object, so it
      // counts as a broken line.
      const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(line, nullptr, false);
      whole = whole && parsed.is_object();
      if (whole) cells = row_cells(parsed);
    } else {
      CsvLine fields = csv_fields(line);
      whole = whole && !fields.open_quote && fields.fields.size() == columns;
      if (whole) {
        cells = std::move(fields.fields);
        // An earlier version's columns are the first of today's, so padding at the end keeps each
        // index right.
        cells.resize(log_columns.size());
      }
    }
    // The test of whole comes first because cells may still be empty or hold the previous row.
    if (!whole || cells[chip].empty()) {
      ++reading.broken_lines;
      continue;
    }
    ++reading.rows;
    // A row of this version names its run; one of an earlier version is told by its chips.
    row(cells[run].empty() ? runs.run_of(cells[chip], cells[result] == "started", cells[time], number)
                           : cells[run],
        cells);
  }
  // By now the callback has had the rows before the failure.
  if (in->bad()) refuse(path, "cannot be read to its end");
  // Only a CSV file without a single line leaves columns at 0; an empty JSON Lines log gives zero
  // rows.
  if (!json_lines && columns == 0) refuse(path, "is empty: no results log of velnor");
  return reading;
}

}  // namespace velnor::commands
