/*
 * Judges a board in up to two passes over one set of port A reads. check_board first calls
 * judge_board without a signature, so an empty_socket from that pass is provisional. Only when the
 * verdict counts as an answer is the signature read and the same reads judged again with it.
 */
#include "driver/board_check.h"

#include <algorithm>
#include <utility>

namespace velnor::driver {

bool BoardCheck::answers() const {
  return verdict == BoardVerdict::chip || verdict == BoardVerdict::unknown_chip ||
         verdict == BoardVerdict::empty_socket;
}

BoardCheck judge_board(std::vector<PatternRead> port_a, bool ready,
                       std::optional<Signature> signature) {
  BoardCheck check;
  check.ready = ready;
  // XOR leaves a 1 on each line that differed and OR keeps it across the patterns: 0x55 read back
  // as 0x54 sets bit 0.
  for (const PatternRead& read : port_a)
    check.failing_lines |= static_cast<std::uint8_t>(read.written ^ read.read);
  const bool same_byte =
      !port_a.empty() && std::all_of(port_a.begin(), port_a.end(), [&](const PatternRead& read) {
        return read.read == port_a.front().read;
      });
  check.port_a = std::move(port_a);
  // Tested before the failing lines because a constant byte fails too: FF throughout differs from
  // pattern 00 on all eight lines and would pass for a bus fault.
  if (same_byte) {
    check.verdict = BoardVerdict::no_answer;
  } else if (check.failing_lines != 0) {
    check.verdict = BoardVerdict::bus_fault;
  } else if (signature) {
    check.signature = signature;
    check.device = device_by_signature(signature->byte0, signature->byte1);
    check.verdict = check.device != nullptr ? BoardVerdict::chip
                    : signature->no_chip()  ? BoardVerdict::empty_socket
                                            : BoardVerdict::unknown_chip;
  } else {
    check.verdict = BoardVerdict::empty_socket;
  }
  return check;
}

BoardCheck check_board(Driver& driver) {
  const std::vector<std::uint8_t> reads = driver.read_back_port_a(board_check_patterns);
  std::vector<PatternRead> port_a;
  for (std::size_t i = 0; i < reads.size(); ++i)
    port_a.push_back({board_check_patterns[i], reads[i]});
  const bool ready = driver.ready_line();
  BoardCheck check = judge_board(std::move(port_a), ready, std::nullopt);
  if (!check.answers()) return check;
  return judge_board(std::move(check.port_a), ready, driver.read_signature());
}

}  // namespace velnor::driver
