/*
 * Lets several boards share one console: each board gets its own CommandIo, whose lines are
 * printed under the board's name while a block of status lines is redrawn below them. One mutex
 * guards the status lines, the list of waiting prompts and the drawing. A board that needs a key
 * queues itself in key_for and sleeps, until serve_keys reads a key that give assigns to it, or
 * answer supplies one from elsewhere. A stop signal caught in serve_keys wakes every sleeping
 * board with Stop, and serve_keys returns once done has been called for all boards.
 */
#include "commands/production/gang_console.h"

#include <algorithm>

#include "platform/error.h"

namespace velnor::commands {

namespace {

constexpr int unknown_columns = 80;
// What a status line gives the board's name, chip and step before its bar.
constexpr int before_bar = 44;
constexpr std::size_t longest_phase = 30;

}  // namespace

// One board's view of the shared console. Text, bars and keys go through the gang under the
// board's index, so a command written for a single console runs here as it is.
class GangConsole::BoardConsole final : public CommandIo {
 public:
  BoardConsole(GangConsole& gang, std::size_t index) : gang_(gang), index_(index) {}

  void err(std::string_view text) override { gang_.say(index_, text); }
  void progress(std::string_view bar) override { gang_.progress(index_, bar); }
  void out(std::string_view bytes) override { gang_.out(bytes); }
  bool err_is_terminal() const override { return gang_.terminal_; }
  int err_columns() override { return gang_.bar_columns(); }
  bool out_is_terminal() const override { return gang_.console_.out_is_terminal(); }
  bool input_is_terminal() const override { return gang_.console_.input_is_terminal(); }
  // Asks with takes_q false, so q never answers a prompt that comes from the command itself.
  int read_key() override { return gang_.key_for(index_, false); }
  std::string_view key_from() const override { return gang_.status_[index_].answered_from; }
  std::string read_input(std::size_t limit) override { return gang_.console_.read_input(limit); }
  int pending_signal() const override { return gang_.console_.pending_signal(); }

 private:
  GangConsole& gang_;
  std::size_t index_;
};

GangConsole::GangConsole(CommandIo& console, std::vector<std::string> names)
    : console_(console),
      names_(std::move(names)),
      status_(names_.size()),
      running_(names_.size()),
      terminal_(console.err_is_terminal()) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    boards_.push_back(std::make_unique<BoardConsole>(*this, i));
    messages_.push_back(std::make_unique<Messages>(*this, i));
  }
}

GangConsole::LineBuffer::int_type GangConsole::LineBuffer::overflow(int_type c) {
  // An eof here carries no character to store; not_eof reports success, since eof as the result
  // would mean failure.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  say_lines();
  return c;
}

std::streamsize GangConsole::LineBuffer::xsputn(const char* text, std::streamsize size) {
  pending_.append(text, static_cast<std::size_t>(size));
  say_lines();
  return size;
}

// Passes on whole lines only and keeps the rest: after "ab\ncd" the gang gets "ab\n" and "cd"
// waits for its line end.
void GangConsole::LineBuffer::say_lines() {
  const std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;
  gang_.say(index_, std::string_view(pending_).substr(0, end + 1));
  pending_.erase(0, end + 1);
}

// The width is asked under the lock: it is the console's, which a resize changes.
int GangConsole::bar_columns() {
  const std::lock_guard lock(mutex_);
  // With the width unknown, 80 - 44 leaves 36 columns for the bar; at 50 columns the 6 left are
  // raised to 20, and show cuts the line to fit.
  const int columns = console_.err_columns();
  // The bar shares its status line with the board's name and step.
  return std::max((columns > 0 ? columns : unknown_columns) - before_bar, 20);
}

void GangConsole::say_run(std::string_view text) {
  const std::lock_guard lock(mutex_);
  show(std::string(text));
}

void GangConsole::chip(std::size_t index, int number) {
  const std::lock_guard lock(mutex_);
  status_[index].chip = number;
  // The bar belonged to the chip before, and would otherwise stand beside the new number.
  status_[index].bar.clear();
  show({});
}

// A progress bar is the board's status; whole lines are printed with the board's name.
void GangConsole::progress(std::size_t index, std::string_view bar) {
  const std::lock_guard lock(mutex_);
  status_[index].bar = std::string(bar);
  show({});
}

// Text may come in pieces: an unfinished line is kept in partial until its '\n' arrives. The start
// of each finished line also becomes the step shown in the board's status.
void GangConsole::say(std::size_t index, std::string_view text) {
  const std::lock_guard lock(mutex_);
  Status& status = status_[index];
  std::string lines;
  for (const char c : text) {
    if (c != '\n') {
      status.partial += c;
      continue;
    }
    lines += names_[index] + ": " + status.partial + "\n";
    status.phase = status.partial.substr(0, longest_phase);
    status.partial.clear();
  }
  show(lines);
}

void GangConsole::out(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  console_.out(bytes);
}

// Expects the mutex to be held. Without a terminal only the lines are written, and a mere status
// change prints nothing. On a terminal the cursor goes up over the drawn_ status lines and clears
// them, then the new lines and a fresh status block follow, all in one write.
void GangConsole::show(const std::string& lines) {
  if (!terminal_) {
    if (!lines.empty()) console_.err(lines);
    return;
  }
  std::string text;
  if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A";
  text += "\r\x1b[J";
  text += lines;
  drawn_ = 0;
  const int columns = console_.err_columns();
  // The last column stays free, so that no line wraps and the count of lines holds.
  const auto room = static_cast<std::size_t>((columns > 0 ? columns : unknown_columns) - 1);
  for (std::size_t i = 0; i < status_.size(); ++i) {
    // A finished board loses its line, so drawn_ counts what was really printed and not the number
    // of boards.
    if (status_[i].done) continue;
    text += status_line(i).substr(0, room) + "\n";
    ++drawn_;
  }
  console_.err(text);
}

// "2 LPT2  chip 7  Programming 4096 bytes  [####------]  40% ...".
std::string GangConsole::status_line(std::size_t index) const {
  const Status& status = status_[index];
  std::string line = std::to_string(index + 1) + " " + names_[index];
  if (status.chip > 0) line += "  chip " + std::to_string(status.chip);
  const bool waits = std::any_of(asking_.begin(), asking_.end(),
                                 [&](const Asking& a) { return a.board == index; });
  if (waits) {
    line += "  waits for key " + std::to_string(index + 1) +
            (asking_.front().board == index ? " or Enter" : "");
  } else if (!status.phase.empty()) {
    line += "  " + status.phase;
  }
  // Pads to 44 columns so that the bars line up; a longer text is not cut here, and its bar just
  // starts further right.
  line.resize(std::max(line.size(), std::size_t{before_bar}), ' ');
  return line + status.bar;
}

// Blocks the calling board until it has a key or the run is stopped. A key that answer stored
// beforehand ends the wait at once.
int GangConsole::key_for(std::size_t index, bool takes_q) {
  std::unique_lock lock(mutex_);
  asking_.push_back({index, takes_q});
  show({});
  changed_.notify_all();
  changed_.wait(lock, [&] { return status_[index].key.has_value() || stop_ != 0; });
  // Whoever gives a key has already removed the entry; this is for a stop, which leaves it in the
  // list.
  std::erase_if(asking_, [&](const Asking& a) { return a.board == index; });
  // The key is looked at before the stop, so an answer that is already there still counts.
  if (!status_[index].key) throw Stop(stop_);
  const int key = *status_[index].key;
  status_[index].key.reset();
  // Copied because from may be overwritten by a later answer, while key_from has to name the
  // source of the key just taken.
  status_[index].answered_from = status_[index].from;
  show({});
  return key;
}

void GangConsole::done(std::size_t index) {
  const std::lock_guard lock(mutex_);
  status_[index].done = true;
  --running_;
  show({});
  changed_.notify_all();
  // serve_keys may be blocked in the console's read, where the condition variable cannot reach it.
  if (wake_) wake_->wake();
}

// A number key answers its board, Enter the board that asked first, q the first that
// asks for the next chip; any other key answers nothing.
void GangConsole::give(int key) {
  const auto answer = [&](std::size_t board, int as) {
    status_[board].key = as;
    status_[board].from = "keyboard";
    std::erase_if(asking_, [&](const Asking& a) { return a.board == board; });
    changed_.notify_all();
  };
  if (key >= '1' && key <= '9') {
    const auto board = static_cast<std::size_t>(key - '1');
    // '3' gives index 2. Only a board found in asking_ is answered, so a number beyond the last
    // board does nothing, and a tenth board can be reached by Enter but not by number.
    const bool asks = std::any_of(asking_.begin(), asking_.end(),
                                  [&](const Asking& a) { return a.board == board; });
    if (asks) answer(board, '\r');
    return;
  }
  if (asking_.empty()) return;
  if (key == '\r' || key == '\n') return answer(asking_.front().board, '\r');
  if (key != 'q' && key != 'Q') return;
  const auto first = std::find_if(asking_.begin(), asking_.end(),
                                  [](const Asking& a) { return a.takes_q; });
  if (first != asking_.end()) answer(first->board, 'q');
}

void GangConsole::serve_keys() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The keyboard is read only while some board asks. After a stop no more keys are read, and the
    // loop just waits for the boards to finish.
    changed_.wait(lock, [&] { return running_ == 0 || (!asking_.empty() && stop_ == 0); });
    if (running_ == 0) return;
    // Released for the blocking read, so that the boards can go on printing, asking and finishing
    // meanwhile.
    lock.unlock();
    int key = 0;
    try {
      const std::optional<int> read =
          wake_ ? console_.read_key_or_wake(wake_->fd(), keyboard_) : console_.read_key();
      // No key means the wake descriptor fired; it is drained, or the next read would return at
      // once again.
      if (!read) {
        wake_->drain();
        lock.lock();
        continue;
      }
      key = *read;
    } catch (const Stop& stop) {
      lock.lock();
      // Zero in stop_ means no stop, so a Stop without a signal number is stored as -1.
      stop_ = stop.signal_number() != 0 ? stop.signal_number() : -1;
      changed_.notify_all();
      continue;
    }
    lock.lock();
    give(key);
  }
}

// Comes before serve_keys starts, which reads wake_ and keyboard_ without the lock.
void GangConsole::steer(bool keyboard) {
  const std::lock_guard lock(mutex_);
  wake_.emplace();
  keyboard_ = keyboard;
}

// Gives a board a key from a source other than the keyboard, and returns whether it was taken.
// With even_before the key is kept for a board that has not asked yet, and a second one replaces
// it if it is still unused.
bool GangConsole::answer(std::size_t index, int key, std::string_view from, bool even_before) {
  const std::lock_guard lock(mutex_);
  if (index >= status_.size() || status_[index].done) return false;
  const bool asks = std::any_of(asking_.begin(), asking_.end(),
                                [&](const Asking& a) { return a.board == index; });
  if (!asks && !even_before) return false;
  status_[index].key = key;
  status_[index].from = std::string(from);
  std::erase_if(asking_, [&](const Asking& a) { return a.board == index; });
  changed_.notify_all();
  return true;
}

void GangConsole::close() {
  const std::lock_guard lock(mutex_);
  if (!terminal_ || drawn_ == 0) return;
  console_.err("\x1b[" + std::to_string(drawn_) + "A\r\x1b[J");
  // A second close then finds nothing to erase, and a later show does not move up over lines that
  // are gone.
  drawn_ = 0;
}

}  // namespace velnor::commands
