#pragma once
// Where a production run's serial numbers come from: the counter of --serial, a list of
// values (--serial-list), or the user's own generator (--serial-command). The run asks
// one thing of each, the next chip's number, and tells each what became of the chip;
// the results log it resumes from tells each which numbers earlier runs claimed, whatever
// source claimed them: no source gives a number a row of the log claims in the same
// field. Every call takes the source's lock, so that several workers may share one source.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/cli/command_line.h"
#include "commands/production/results_log.h"
#include "commands/cli/serial.h"
#include "image/file_image.h"
#include "platform/error.h"

namespace velnor::commands {

// One chip's serial number as its source gave it.
struct SerialClaim {
  std::vector<std::uint8_t> bytes;      // the field's bytes, in address order
  std::optional<std::uint64_t> number;  // a number, encoded by the field's format
  std::string text;                     // as said and logged: "1007" or "0A:0B:0C:0D"
  std::optional<long> line;             // the list's line it came from
};

// No number for the next chip: the run ends before it, the chip untouched. `fault` says
// that something went wrong (exit 2), not that a list came to its end.
class SerialsEnded : public Error {
 public:
  SerialsEnded(const std::string& why, bool fault) : Error(why), fault_(fault) {}
  bool fault() const { return fault_; }

 private:
  bool fault_;
};

class SerialSource {
 public:
  virtual ~SerialSource() = default;

  // What the log's serial_source column says: "" for the counter, "list FILE",
  // "command CMD".
  std::string name() const { return name_; }
  // A row of the log the run resumes from: what it claims counts as taken.
  void take(const PastRow& row);
  // Once the log is read: the line that says where the source goes on from (empty when
  // it starts afresh); throws Refused when what is left cannot serve `count` chips.
  std::string resume(std::optional<long> count);
  // The number of chip `chip` of the run, taken: no other chip gets it unless this one
  // fails and the source gives failed chips' numbers again. Throws SerialsEnded.
  SerialClaim claim(int chip);
  // The chip that took `claim` did not pass: its number goes to the next chip or is
  // discarded, as --serial-on-fail says.
  void failed(const SerialClaim& claim);
  // The chip `claim` was taken for was not there (its board's socket was empty): its
  // number goes to the next chip, whatever --serial-on-fail says.
  void returned(const SerialClaim& claim);
  // A number failed or returned chips gave back, taken, as claim() would give it before a
  // new one: for a line's ledger, which gives the new ones itself. Nothing when none is.
  std::optional<SerialClaim> again();
  // "; the next safe serial number is 1003": what a stop for the log says, `claim`
  // having been claimed in the log (its started row is there) or not.
  std::string next_safe(const SerialClaim& claim, bool claimed) const;


 protected:
  SerialSource(std::string name, const SerialField& field, bool reuse)
      : name_(std::move(name)), field_(field), reuse_(reuse) {}

  const SerialField& field() const { return field_; }

 private:
  virtual void take_row(const PastRow& row) = 0;
  virtual std::string resume_from(std::optional<long> count) = 0;
  virtual SerialClaim next(int chip) = 0;
  virtual std::string safe_after(const SerialClaim& claim, bool claimed) const = 0;
  // Under the lock.
  std::optional<SerialClaim> take_returned();

  std::string name_;
  SerialField field_;
  bool reuse_;
  mutable std::mutex mutex_;
  std::deque<SerialClaim> returned_;  // failed chips' numbers, for the next chips
};

// The source the request names (--serial, --serial-list or --serial-command), its field
// already checked against the file; throws Refused for a list that cannot be read or
// has a bad line. A generator that runs when `pending_stop` says a stop signal has
// arrived is killed, and claim throws Stop.
std::unique_ptr<SerialSource> make_serial_source(const Request& request,
                                                 const image::FileImage& input,
                                                 std::function<int()> pending_stop = {});

// "0A:0B:0C:0D".
std::string bytes_text(const std::vector<std::uint8_t>& bytes);
// Hex bytes, in pairs, with or without ':', '-' or blanks between them; nothing for
// anything else.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text);

}  // namespace velnor::commands
