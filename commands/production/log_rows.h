#pragma once
// A results log read whole, row by row, for a report and for the ledger's sync: each row
// as its columns' texts, with the run it was written by: its run column. A log of an
// earlier version does not name its runs: a run numbers its chips from 1, so a row whose
// chip has its result in the current run already (or, for a claim, its claim) starts the
// next run, named by its first row's time and line: "2027-01-04T11:24:56Z line 12".
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace velnor::commands {

struct LogReading {
  long rows = 0;          // whole rows
  long broken_lines = 0;  // lines that are not whole rows, passed over
};

// Each whole row of the log `path` (CSV with its header, or JSON Lines by its name) in
// order: its run and its cells (log_columns, empty where the row has none). Throws
// Refused for a file that cannot be read or is no results log of velnor.
LogReading each_log_row(
    const std::string& path,
    const std::function<void(const std::string& run, const std::vector<std::string>& cells)>& row);

// The chips of one run, as the log reader tells a run's rows from the next run's.
class RunSplitter {
 public:
  // The run of the row at `line` of the log, its chip, whether it is a claim, its time.
  const std::string& run_of(const std::string& chip, bool claim, const std::string& time,
                            long line);

 private:
  std::string run_;
  std::unordered_set<std::string> claimed_;  // the chips of this run with a claim row
  std::unordered_set<std::string> done_;     // and those with their result
};

}  // namespace velnor::commands
