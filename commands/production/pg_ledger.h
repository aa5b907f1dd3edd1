#pragma once
// The ledger a line of stations shares, in a PostgreSQL database over libpq: where a
// serial number is claimed before its chip is touched, so that no two chips of the line
// carry it, and where each chip's row goes once the chip is done (a production run asks
// it as its book, line_book.h). `velnor ledger init` makes its schema (the tables in a
// schema of their own, a version row, and a station role that may claim, record and
// read, nothing more); a station opens it, checks the version and its rights, and claims
// numbers and records rows with parameterised statements, each in a transaction of its
// own, committed before it returns (a claim on the server's disk). A connection that
// breaks is made again once before the ledger counts as lost.
//
// The password is never given on the command line: a URI or connection string that
// carries one is refused unread, and libpq takes it from ~/.pgpass, PGPASSFILE or
// PGPASSWORD. TLS is what libpq's sslmode gives.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/production/ledger.h"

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
class LedgerLost : public BookError {
 public:
  using BookError::BookError;
};

// The ledger answers but refuses: no schema, another version, a role without the rights,
// a list loaded twice or not at all. what() says what to do.
class LedgerRefused : public BookError {
 public:
  using BookError::BookError;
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

// The schema's version this velnor reads and writes.
inline constexpr int ledger_version = 1;
// The role a station's login role is made a member of: claim, record, read.
inline constexpr std::string_view station_role = "velnor_station";

// Whether `text` is a ledger rather than a file: a postgres:// or postgresql:// URI, or a
// libpq connection string (key=value words).
bool names_ledger(const std::string& text);

// Throws LedgerRefused for a connection string or URI that carries a password, or that
// libpq cannot read.
void check_ledger_uri(const std::string& uri);

// One connection to the ledger: used by one thread at a time.
class PgLedger {
 public:
  // What the role is to do: a station's claims and records, or a report's reading.
  enum class Use { station, reading };

  // Connects and checks the schema's version and the role's rights for `use`. Throws
  // LedgerRefused (a URI with a password, one libpq cannot read, no schema, another
  // version, too few rights) and LedgerLost (no connection, libpq's reason).
  explicit PgLedger(const std::string& uri, Use use = Use::station);
  ~PgLedger();
  PgLedger(const PgLedger&) = delete;
  PgLedger& operator=(const PgLedger&) = delete;

  // "postgresql:///line?host=/run/pg (TLS)": where it is, as given, and whether TLS is on.
  std::string description() const;

  // The counter of `field` (its text, "07FCH:4:le"): the number at or after `from`, by
  // `step`, taken in a committed transaction, the counter moved past it.
  std::uint64_t claim_counter(const std::string& field, std::uint64_t from, std::uint64_t step,
                              const LedgerTag& tag);
  // The first line of the list `list` (its CRC-32) that no station has taken, taken, and
  // its value claimed in `field`; nothing when every line is. A line whose value another
  // claim of the field holds is passed over, spent.
  std::optional<ClaimedLine> claim_line(const std::string& list, const std::string& field,
                                        const LedgerTag& tag);
  // `value` of `field` taken for this chip (a claim of this run's own moved to it);
  // nothing when it is, or the station and chip that hold it when another claim has it
  // already.
  std::optional<std::string> claim_value(const std::string& field, const std::string& value,
                                         const std::string& source, const LedgerTag& tag);
  // A number this run claimed, given again to another of its chips after one failed.
  void reclaim(const std::string& field, const std::string& value, const LedgerTag& tag);
  // The lines a list `list` holds in the ledger; nothing when it was never loaded.
  std::optional<long> list_lines(const std::string& list);
  // Whether a commit waits for the server's disk: `later` for rows the station's log
  // holds synced already, which a sync of the log (each run's first step) brings in
  // again should the server lose them in a crash.
  enum class Flush { wait, later };
  // Rows of `station`'s log, each kept once however often it is given.
  // Returns how many the ledger did not have.
  long record(const std::string& station, const std::vector<LedgerRow>& rows,
              Flush flush = Flush::wait);

  // Every row recorded, in the order recorded: its station, run and cells.
  void each_row(const std::function<void(const std::string& station, const std::string& run,
                                         std::vector<std::string>& cells)>& row);

  // The run the first of these rows (by their cells) that the ledger holds was recorded
  // under; nothing when it holds none of them.
  std::optional<std::string> run_of(const std::string& station,
                                    const std::vector<std::vector<std::string>>& rows);

  class Connection;

 private:
  // The counter of `field` moved on from `from` by `step`: the number it stood at.
  std::string step_counter(const std::string& field, std::uint64_t from, std::uint64_t step);

  std::unique_ptr<Connection> connection_;
  std::string uri_;
  std::set<std::string> counters_;  // the fields whose counter is known to be there
  std::map<std::string, long> list_after_;  // each list's line this station took last
};

// velnor ledger init URI: the schema, its version and the station role, in one
// transaction. Throws LedgerRefused (a ledger there already, no right to make it) and
// LedgerLost.
void init_ledger(const std::string& uri);

// velnor ledger add-list: the list's values, line by line, under its CRC-32 `crc32` and
// its name. Throws LedgerRefused when a list of that CRC-32 is loaded already.
struct ListLine {
  long line = 0;
  std::string value;  // a number's decimal digits, or bytes as 0A:0B
};
void add_list(const std::string& uri, const std::string& crc32, const std::string& name,
              const std::vector<ListLine>& lines);

}  // namespace velnor::commands
