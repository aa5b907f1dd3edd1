#pragma once
// The ledger a line of stations shares: where a serial number is claimed before its chip
// is touched, so that no two chips of the line carry it, and where each chip's row goes
// once the chip is done. The production run asks it through this interface alone; the
// PostgreSQL ledger (pg_ledger.h) is the one behind it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace velnor::commands {

// Who claims a number or records a row: the station, its board, its run, its job, and
// the chip's number in the run.
struct LedgerTag {
  std::string station;
  std::string board;
  std::string run;
  std::string job;
  int chip = 0;
};

// The ledger cannot be reached, or was lost part way: what libpq said. Whatever was being
// done is not known to be done.
class LedgerLost : public Error {
 public:
  using Error::Error;
};

// The ledger answers but refuses: no schema, another version, a role without the rights,
// a list loaded twice or not at all. what() says what to do.
class LedgerRefused : public Error {
 public:
  using Error::Error;
};

// One row of a log as its columns' texts (log_columns), with the run it belongs to.
struct LedgerRow {
  std::string run;
  std::vector<std::string> cells;
};

// One line of a list loaded into the ledger, claimed.
struct ClaimedLine {
  long line = 0;
  std::string value;  // a number's decimal digits, or bytes as 0A:0B
};

class LineLedger {
 public:
  virtual ~LineLedger() = default;

  // The counter of `field` (its text, "07FCH:4:le"): the number at or after `from`, by
  // `step`, taken in a committed transaction, the counter moved past it.
  virtual std::uint64_t claim_counter(const std::string& field, std::uint64_t from,
                                      std::uint64_t step, const LedgerTag& tag) = 0;
  // The first line of the list `list` (its CRC-32) that no station has taken, taken, and
  // its value claimed in `field`; nothing when every line is. A line whose value another
  // claim of the field holds is passed over, spent.
  virtual std::optional<ClaimedLine> claim_line(const std::string& list,
                                                const std::string& field,
                                                const LedgerTag& tag) = 0;
  // `value` of `field` taken for this chip; nothing when it is, or the station and chip
  // that hold it when another claim has it already.
  virtual std::optional<std::string> claim_value(const std::string& field,
                                                 const std::string& value,
                                                 const std::string& source,
                                                 const LedgerTag& tag) = 0;
  // A number this run claimed, given again to another of its chips after one failed.
  virtual void reclaim(const std::string& field, const std::string& value,
                       const LedgerTag& tag) = 0;
  // The lines a list `list` holds in the ledger; nothing when it was never loaded.
  virtual std::optional<long> list_lines(const std::string& list) = 0;
  // Rows of `station`'s log, each kept once however often it is given.
  // Returns how many the ledger did not have.
  virtual long record(const std::string& station, const std::vector<LedgerRow>& rows) = 0;
  // The run the first of these rows (by their cells) that the ledger holds was recorded
  // under; nothing when it holds none of them.
  virtual std::optional<std::string> run_of(const std::string& station,
                                            const std::vector<std::vector<std::string>>& rows) = 0;
};

}  // namespace velnor::commands
