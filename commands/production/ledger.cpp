/*
 * Hands chip numbers and serial claims to several boards' threads, tallies the results and writes
 * claim and result rows to the log. A board takes a number, claims a serial, records its result
 * and then reports the number done with or given back, which wakes the boards waiting in
 * take_chip(). Book I/O runs outside mutex_ and in two steps: a write returns an entry, and
 * settling that entry syncs the log.
 */
#include "commands/production/ledger.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velnor::commands {

SerialClaim LedgerBook::claim_number(const Result&) {
  throw std::logic_error("a book that gives no serial numbers was asked for one");
}

LogBook::LogBook(ResultsLog& log, std::string name, const driver::Device* device,
                 std::optional<image::Checksums> file, RunFacts run)
    : log_(log), name_(std::move(name)), device_(device), file_(file), run_(std::move(run)) {}

LedgerBook::Entry LogBook::claim(const Result& chip) {
  Result started = chip;
  started.device = device_;
  started.file_checksums = file_;
  return write(claim_row(started, utc_time_now(), run_));
}

LedgerBook::Entry LogBook::record(const Result& chip) { return write(result_row(chip)); }

nlohmann::ordered_json LogBook::result_row(const Result& chip) const {
  return log_row(chip, utc_time_now(), run_);
}

// The entry returned is the count of rows written so far, the same scale settle() compares; a
// write that fails leaves the count as it was.
LedgerBook::Entry LogBook::write(const nlohmann::ordered_json& row) {
  const std::lock_guard lock(mutex_);
  try {
    log_.write(row);
  } catch (const FileError& failed) {
    fail(failed);
  }
  return ++written_;
}

// A sync keeps every row whose write had ended when it began: a board whose row another
// board's sync kept already does not sync again.
void LogBook::settle(Entry entry) {
  if (synced_ >= entry) return;
  Entry upto = 0;
  {
    const std::lock_guard lock(mutex_);
    // Read before the sync begins: a row written while it runs may not be covered. With entry 5
    // asked for and 7 rows written, one sync settles 5, 6 and 7.
    upto = written_;
  }
  try {
    log_.sync();
  } catch (const FileError& failed) {
    fail(failed);
  }
  // synced_ must not go back: a slower board arriving with 5 after another stored 8 leaves the 8.
  // A failed exchange reloads `before`, which ends the loop in that case.
  Entry before = synced_;
  while (before < upto && !synced_.compare_exchange_weak(before, upto)) {
  }
}

void LogBook::fail(const FileError& failed) const {
  throw BookError(name_ + " cannot be written (" + failed.what() + ")");
}

Ledger::Ledger(std::optional<long> count, std::optional<long> passed, SerialSource* source,
               LedgerBook* book)
    : count_(count), passed_(passed), source_(source), book_(book) {}

// With --passed, the chips passed and those out with the boards, should they pass, are
// the most: a board waits while they make it up, and takes the place of one that fails.
bool Ledger::free_number(int mine) const {
  // With --passed 10, 8 passed and 2 out, no number is free; when one of the two fails and is done
  // with, 8 + 1 frees one again. The caller holds mutex_.
  if (passed_ && summary_.passed + out_ - mine >= *passed_) return false;
  return !given_back_.empty() || !count_ || next_chip_ <= *count_;
}

std::optional<int> Ledger::take_chip() {
  std::unique_lock lock(mutex_);
  // With no number out, nothing can come back or fail, so a board must stop waiting then even
  // though no number is free.
  returned_or_done_.wait(lock, [&] { return stopping_ || free_number() || out_ == 0; });
  if (stopping_ || !free_number()) return std::nullopt;
  ++out_;
  if (given_back_.empty()) return next_chip_++;
  const int number = *given_back_.begin();
  given_back_.erase(given_back_.begin());
  return number;
}

void Ledger::chip_done(int) {
  {
    const std::lock_guard lock(mutex_);
    --out_;
  }
  returned_or_done_.notify_all();
}

void Ledger::give_back(int number, const SerialClaim* claim) {
  if (source_ != nullptr && claim != nullptr) source_->returned(*claim);
  {
    const std::lock_guard lock(mutex_);
    given_back_.insert(number);
    --out_;
  }
  returned_or_done_.notify_all();
}

bool Ledger::no_more_chips() {
  const std::lock_guard lock(mutex_);
  // The asking board's chip may be in both `passed` and out_ here; the 1 keeps it from counting
  // twice.
  return stopping_ || !free_number(1);
}

void Ledger::stop_taking_chips() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  returned_or_done_.notify_all();
}

void Ledger::claim_serial(Result& chip, SerialClaim& claim) {
  LedgerBook::Entry entry = 0;
  {
    std::unique_lock turn(claims_, std::defer_lock);
    const bool book_gives = book_ != nullptr && book_->gives_numbers();
    // The turn lasts from the source's claim to the book's started row, which keeps the two in one
    // order. It ends before settle(), so that other boards can claim during the sync.
    if (!book_gives) turn.lock();
    claim = book_gives ? book_->claim_number(chip) : source_->claim(chip.chip);
    chip.serial = claim.number;
    // A number as its source wrote it (0x1000 in a list), bytes as hex.
    chip.serial_text = claim.text;
    chip.serial_line = claim.line;
    chip.serial_source = source_->name();
    if (book_ == nullptr) return;
    entry = book_->claim(chip);
  }
  book_->settle(entry);
}

void Ledger::record(const Result& chip, const SerialClaim* claim) {
  {
    const std::lock_guard lock(mutex_);
    switch (chip.outcome) {
      case Outcome::passed: ++summary_.passed; break;
      case Outcome::interrupted: ++summary_.interrupted; break;
      default: ++summary_.failed; break;
    }
    if (chip.outcome != Outcome::passed) summary_.not_passed.push_back(chip);
  }
  if (source_ != nullptr && claim != nullptr && chip.outcome != Outcome::passed)
    source_->failed(*claim);
  if (book_ != nullptr) book_->settle(book_->record(chip));
}

void Ledger::end_with(const Result& why, bool said) {
  if (why.outcome == Outcome::passed) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Outcome::passed stands for no end so far, so the first reason is kept and later ones just
    // leave stopping_ set.
    if (summary_.end.outcome == Outcome::passed) {
      summary_.end.outcome = why.outcome;
      summary_.end.message = why.message;
      summary_.end.signal = why.signal;
      summary_.end_said = said;
    }
  }
  returned_or_done_.notify_all();
}

void Ledger::board_stopped(const std::string& board, const Result& why) {
  const std::lock_guard lock(mutex_);
  if (summary_.board_stop.outcome != Outcome::passed) return;
  summary_.board_stop.outcome = why.outcome;
  summary_.board_stop.message = board + ": " + why.message;
}

Outcome Ledger::end_outcome() {
  const std::lock_guard lock(mutex_);
  return summary_.end.outcome;
}

Ledger::Summary Ledger::summary() {
  const std::lock_guard lock(mutex_);
  Summary summary = summary_;
  // With a count of 10, next_chip_ at 8 and one number given back, 1 + 3 = 4 are left; once
  // next_chip_ is 11 the second part is 0.
  if (count_ && !stopping_)
    summary.left = static_cast<long>(given_back_.size()) + std::max(*count_ - next_chip_ + 1, 0L);
  return summary;
}

}  // namespace velnor::commands
