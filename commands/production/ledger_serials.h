#pragma once
// A production run's serial numbers claimed in the line's ledger, so that every station
// of the line draws from one counter, one list and one set of generated values: the
// counter of the field moved on in the ledger, the list's next free line taken there
// (the list loaded once with velnor ledger add-list), and a generator's value entered
// under the ledger's constraint, so that a value any station holds is refused. Each
// claim is committed before its chip is touched. A failed chip's number goes to this
// run's next chip, as --serial-on-fail says, its claim kept. Several boards claim at
// once, each through its own connection to the ledger; the numbers given back are kept
// under a lock of their own, never held while the ledger is asked.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "commands/cli/command_line.h"
#include "commands/production/line_ledger.h"
#include "commands/production/serial_source.h"

namespace velnor::commands {

class LedgerSerials {
 public:
  // `local` is the source the request names, already resumed from the station's log:
  // the generator runs through it, and a list's file is the one it read. `from`: the
  // counter's next number by the station's log, which the ledger's counter is never
  // behind. Throws LedgerRefused for a list `ledger` does not hold.
  LedgerSerials(LineLedger& ledger, const Request& request, SerialSource& local,
                std::uint64_t from);

  // The number of the chip `tag` names, claimed through `ledger`. Throws SerialsEnded
  // (the list taken to its end, a value the field cannot hold, one another station
  // holds) and LedgerLost.
  SerialClaim claim(LineLedger& ledger, const LedgerTag& tag);
  // The chip that took `claim` did not pass.
  void failed(const SerialClaim& claim);
  // What the run says of where its numbers come from.
  std::string said() const;

 private:
  SerialClaim counter(LineLedger& ledger, const LedgerTag& tag);
  SerialClaim list_line(LineLedger& ledger, const LedgerTag& tag);
  SerialClaim generated(LineLedger& ledger, const LedgerTag& tag);
  std::optional<SerialClaim> given_back();

  const Request& request_;
  SerialSource& local_;
  SerialField field_;
  std::uint64_t from_;
  std::string list_;  // the list's CRC-32, for --serial-list
  long list_lines_ = 0;
  bool reuse_;
  std::mutex mutex_;                  // over returned_
  std::deque<SerialClaim> returned_;  // failed chips' numbers, for this run's next chips
};

// The CRC-32 of a file's bytes, which names a list in the ledger; throws Refused for a
// file that cannot be read.
std::string list_crc32(const std::string& path);

}  // namespace velnor::commands
