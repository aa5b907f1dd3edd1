#pragma once
// What the boards of a production run share: the chip numbers of the count, the serial
// numbers and the book they are claimed in (the results log, or a line's PostgreSQL
// ledger beside it), the chips' results with their tallies, and why the run ends. The
// ledger's own lock is held for a moment at a time and across nothing that waits: the
// log's sync, the database, the console and the serial generator run outside it, so that
// no board waits for another's I/O.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/chip/result.h"
#include "commands/cli/serial.h"
#include "commands/production/results_log.h"
#include "commands/production/serial_source.h"
#include "image/checksum.h"
#include "platform/error.h"

namespace velnor::commands {

// A claim or a result the book could not keep, said as "run.csv cannot be written (No
// space left on device)"; a line's ledger has kinds of its own (pg_ledger.h).
class BookError : public Error {
 public:
  using Error::Error;
};

// Where a run keeps its serial claims and its chips' results for good: the results log
// (LogBook), or a database a line of stations shares with the log beside it (LineBook).
// Called from several boards' threads at once, never under the ledger's lock. claim() and
// record() put an entry in the book; settle() makes it last.
class LedgerBook {
 public:
  // An entry's place in the book, for settle().
  using Entry = std::uint64_t;

  virtual ~LedgerBook() = default;
  // Whether the book gives the serial numbers itself (a line's ledger, whose stations
  // share them), in place of the run's serial source.
  virtual bool gives_numbers() const { return false; }
  // The serial number of `chip` (its board, its number in the run), claimed for good when
  // this returns; for a book that gives_numbers(). Called outside every turn, several
  // boards at once. Throws SerialsEnded, Stop (a generator stopped) and BookError.
  virtual SerialClaim claim_number(const Result& chip);
  // The claim of `chip`'s serial number (its "started" row), before the chip is touched.
  // Called in the claims' turn (one board at a time, in the order the serial source gave
  // the numbers), unless the book gives them. Throws BookError.
  virtual Entry claim(const Result& chip) = 0;
  // `chip`'s result. Throws BookError.
  virtual Entry record(const Result& chip) = 0;
  // Outside every turn: `entry` kept for good (synced, committed) when this returns; a
  // log's sync keeps the rows written before it too. Throws BookError.
  virtual void settle(Entry entry) = 0;
};

// The results log as a ledger's book: a row each, written one at a time, and synced by
// whichever board comes first, one sync keeping every row written before it.
class LogBook final : public LedgerBook {
 public:
  // `name` is the log's as said. A claim's row has the run's device (--device, or none)
  // and `file`, the file's figures as far as they are known before the chip (over
  // --device, or none); every row has what `run` gives (its request outlives the book).
  LogBook(ResultsLog& log, std::string name, const driver::Device* device,
          std::optional<image::Checksums> file, RunFacts run);

  Entry claim(const Result& chip) override;
  Entry record(const Result& chip) override;
  void settle(Entry entry) override;

  // `chip`'s result row as record() writes it, and `row` written: for a book over the
  // log that keeps the row elsewhere as well.
  nlohmann::ordered_json result_row(const Result& chip) const;
  Entry write(const nlohmann::ordered_json& row);
  // What every row has of the run.
  const RunFacts& run() const { return run_; }

 private:
  [[noreturn]] void fail(const FileError& failed) const;

  ResultsLog& log_;
  std::string name_;
  const driver::Device* device_;
  std::optional<image::Checksums> file_;
  const RunFacts run_;
  std::mutex mutex_;  // one write at a time
  Entry written_ = 0;
  std::atomic<Entry> synced_{0};
};

class Ledger {
 public:
  // The run's tallies and its end, once its boards have ended.
  struct Summary {
    long passed = 0;
    long failed = 0;
    long interrupted = 0;
    Result end;             // what ended the run before its count, if anything did
    bool end_said = false;  // the chip's own line told it
    Result board_stop;      // the first board that stopped alone, among several
    // Chips of --count no board took to its end: the boards had no further chip.
    long left = 0;
    std::vector<Result> not_passed;  // each chip that failed or was stopped, in turn
  };

  // `count`: --count, none for a run until it is stopped. `source` and `book` (either may
  // be null: no serial numbers, no log) outlive the ledger.
  // `passed`: --passed, the run ends once that many chips have passed.
  Ledger(std::optional<long> count, std::optional<long> passed, SerialSource* source,
         LedgerBook* book);

  // The next chip's number for a board: the lowest one a board gave back, else the next
  // of the count. While every number is out with boards that may still give one back, it
  // waits for them. Nothing once the count is taken or the run is ending.
  std::optional<int> take_chip();
  // A number take_chip() gave is done with: its chip recorded, or its board gone.
  void chip_done(int number);
  // A number take_chip() gave found no chip in its board's socket: another board takes
  // it, with `claim` (the serial number it was given, if any) for its chip.
  void give_back(int number, const SerialClaim* claim);
  // Whether no number is free for another chip now: a board's last prompt, its own chip
  // recorded but its number not yet done with.
  bool no_more_chips();
  // The boards take no more chips after the ones they have.
  void stop_taking_chips();

  // Chip `chip.chip`'s serial number from the source, or from a book that gives them,
  // into `chip` and `claim`, then claimed in the book before the chip is touched. Throws
  // SerialsEnded (none to give: nothing claimed), Stop (a generator stopped) or BookError
  // (`claim` taken but not kept, or none taken for a book that gives them).
  void claim_serial(Result& chip, SerialClaim& claim);
  // A chip's result: counted, its serial number (`claim`, if any) given again or
  // discarded as --serial-on-fail says when it did not pass, and kept in the book. Throws
  // BookError, the chip counted.
  void record(const Result& chip, const SerialClaim* claim);

  // The run ends for `why` unless something ended it already: the boards take no more
  // chips. `said`: the chip's own line told why.
  void end_with(const Result& why, bool said = false);
  // `board` stopped alone for `why`, the others going on; the first is the run's.
  void board_stopped(const std::string& board, const Result& why);
  Outcome end_outcome();
  Summary summary();

 private:
  // `mine`: numbers out that are the asking board's own, recorded already.
  bool free_number(int mine = 0) const;

  const std::optional<long> count_;
  const std::optional<long> passed_;
  SerialSource* const source_;
  LedgerBook* const book_;
  std::mutex mutex_;
  std::condition_variable returned_or_done_;
  // Claims take their turn: the order the source gives numbers in is the log's. A book
  // that gives the numbers claims each board's on its own.
  std::mutex claims_;
  int next_chip_ = 1;
  std::set<int> given_back_;
  int out_ = 0;  // numbers boards have taken and not yet done with
  bool stopping_ = false;
  Summary summary_;
};

}  // namespace velnor::commands
