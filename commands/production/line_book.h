#pragma once
// The line's PostgreSQL ledger as a production run's book, the station's own log beside
// it, its journal. The serial numbers are claimed in the ledger, so that every station of
// the line draws from one counter, one list and one set of generated values: the counter
// of the field moved on in the ledger, the list's next free line taken there (the list
// loaded once with velnor ledger add-list), and a generator's value entered under the
// ledger's constraint, so that a value any station holds is refused. Each claim is
// committed before its chip is touched, then its started row goes in the log. A chip's
// result row goes in the log first, then in the ledger. A failed chip's number goes to
// this run's next chip as --serial-on-fail says, its claim kept, through the run's serial
// source. Several boards claim and record at once, each through its own connection to the
// ledger, and no lock is held while the ledger is asked.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "commands/cli/command_line.h"
#include "commands/production/ledger.h"
#include "commands/production/pg_ledger.h"
#include "commands/production/serial_source.h"

namespace velnor::commands {

class LineBook final : public LedgerBook {
 public:
  // Who the rows are of: the station in the line, and its run.
  struct Names {
    std::string station;
    std::string run;
  };

  // `first` is the connection the run opened `uri` with, its version and rights checked:
  // the first board to ask takes it. `journal` is the station's log, `log`. `source` (null
  // without --serial) is the one the request names, already resumed from the log: a
  // generator runs through it, and the numbers chips gave back come again through it.
  // `from`: the counter's next number by the station's log, which the ledger's counter is
  // never behind. Throws LedgerRefused for a list the ledger does not hold, LedgerLost.
  LineBook(std::unique_ptr<PgLedger> first, std::string uri, Names names,
           const Request& request, LogBook& journal, const ResultsLog& log,
           SerialSource* source, std::uint64_t from);

  bool gives_numbers() const override { return source_ != nullptr; }
  // Throws SerialsEnded (the list taken to its end, a value the field cannot hold, one
  // another station holds), Stop, LedgerLost and LedgerRefused.
  SerialClaim claim_number(const Result& chip) override;
  // The started row in the log: the ledger has the claim already.
  Entry claim(const Result& chip) override;
  Entry record(const Result& chip) override;
  // The log synced, then a result row recorded in the ledger through its board's
  // connection. Throws BookError for the log, LedgerLost for the ledger (the row is in the
  // log alone: a sync brings it in).
  void settle(Entry entry) override;

  // What the run says of where its numbers come from; empty without --serial.
  std::string said() const;

 private:
  PgLedger& connection(const std::string& board);
  LedgerTag tag_of(const Result& chip) const;
  SerialClaim counter(PgLedger& ledger, const LedgerTag& tag);
  SerialClaim list_line(PgLedger& ledger, const LedgerTag& tag);
  SerialClaim generated(PgLedger& ledger, const LedgerTag& tag);

  const std::string uri_;
  const Names names_;
  const Request& request_;
  LogBook& journal_;
  const std::size_t columns_;  // the columns the log's rows have: fewer in an earlier version's
  SerialSource* const source_;
  std::optional<SerialField> field_;
  std::uint64_t from_;
  std::string list_;  // the list's CRC-32, for --serial-list
  long list_lines_ = 0;
  // Over the connections and the rows waiting for the ledger; never held while it is asked.
  std::mutex mutex_;
  std::unique_ptr<PgLedger> spare_;  // the first connection, until a board takes it
  std::map<std::string, std::unique_ptr<PgLedger>> connections_;  // by board
  // Rows in the log that are not yet in the ledger: their board and cells, by entry.
  std::map<Entry, std::pair<std::string, LedgerRow>> unrecorded_;
};

// The CRC-32 of a file's bytes, which names a list in the ledger; throws Refused for a
// file that cannot be read.
std::string list_crc32(const std::string& path);

}  // namespace velnor::commands
