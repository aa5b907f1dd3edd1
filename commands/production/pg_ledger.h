#pragma once
// The line's ledger in a PostgreSQL database, over libpq: `velnor ledger init` makes its
// schema (the tables in a schema of their own, a version row, and a station role that
// may claim, record and read, nothing more); a station opens it, checks the version and
// its rights, and claims numbers and records rows with parameterised statements, each in
// a transaction of its own, committed before it returns. A connection that breaks is
// made again once before the ledger counts as lost.
//
// The password is never given on the command line: a URI or connection string that
// carries one is refused unread, and libpq takes it from ~/.pgpass, PGPASSFILE or
// PGPASSWORD. TLS is what libpq's sslmode gives.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/production/line_ledger.h"

namespace velnor::commands {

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

class PgLedger : public LineLedger {
 public:
  // What the role is to do: a station's claims and records, or a report's reading.
  enum class Use { station, reading };

  // Connects and checks the schema's version and the role's rights for `use`. Throws
  // LedgerRefused (a URI with a password, one libpq cannot read, no schema, another
  // version, too few rights) and LedgerLost (no connection, libpq's reason).
  explicit PgLedger(const std::string& uri, Use use = Use::station);
  ~PgLedger() override;
  PgLedger(const PgLedger&) = delete;
  PgLedger& operator=(const PgLedger&) = delete;

  // "postgresql:///line?host=/run/pg (TLS)": where it is, as given, and whether TLS is on.
  std::string description() const;

  std::uint64_t claim_counter(const std::string& field, std::uint64_t from, std::uint64_t step,
                              const LedgerTag& tag) override;
  std::optional<ClaimedLine> claim_line(const std::string& list, const std::string& field,
                                        const LedgerTag& tag) override;
  std::optional<std::string> claim_value(const std::string& field, const std::string& value,
                                         const std::string& source,
                                         const LedgerTag& tag) override;
  void reclaim(const std::string& field, const std::string& value,
               const LedgerTag& tag) override;
  std::optional<long> list_lines(const std::string& list) override;
  long record(const std::string& station, const std::vector<LedgerRow>& rows) override;

  // Every row recorded, in the order recorded: its station, run and cells.
  void each_row(const std::function<void(const std::string& station, const std::string& run,
                                         std::vector<std::string>& cells)>& row);

  std::optional<std::string> run_of(const std::string& station,
                                    const std::vector<std::vector<std::string>>& rows) override;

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
