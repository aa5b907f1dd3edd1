#pragma once
// The console of a production run on several boards at once: each board's lines with its
// name before them ("LPT2: Turn the power on ..."), on a terminal a status line per board
// (its chip, what it does, its progress) kept below them, and the keys that answer the
// boards' prompts: a board's number key answers that board, Enter the board that asked
// first. One object for the run, shared by the boards' threads, and the only writer to the
// console while they run; the keys are read on the thread that serves them (the run's
// own).
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "commands/chip/command_io.h"
#include "commands/production/steering.h"

namespace velnor::commands {

class GangConsole {
 public:
  // `names` are the boards' ports, in the order of their number keys (from 1).
  GangConsole(CommandIo& console, std::vector<std::string> names);

  // The console a board's steps, prompts and lines go through.
  CommandIo& board(std::size_t index) { return *boards_[index]; }
  // Where the board's backend says its own lines (the simulated board's): each said whole,
  // as the board's, once its line end has come. Lives as long as the console.
  std::ostream& board_messages(std::size_t index) { return messages_[index]->stream; }
  // Lines of the run's own, as they are, among the boards'.
  void say_run(std::string_view text);

  // What the board's status line shows: its chip number.
  void chip(std::size_t index, int number);
  // A key for the board's prompt, waited for on the board's thread. `takes_q`: the prompt
  // that asks for the next chip, where q stops the run; elsewhere q answers nothing.
  // Throws Stop once a stop signal has come.
  int key_for(std::size_t index, bool takes_q);
  // The board's thread has ended.
  void done(std::size_t index);

  // On the run's own thread: reads keys while a board waits for one, until every board's
  // thread has ended. A stop signal during the wait is passed to the boards that wait.
  void serve_keys();
  // The status lines taken away again, for the run's summary.
  void close();

  // A run steered from outside: keys come from answer() too, and from the terminal only
  // when `keyboard` (standard input is one).
  void steer(bool keyboard);
  // From any thread: `key` for the prompt board `index` waits on, as from `from`; false
  // when it waits on none. `even_before`: a board about to ask takes it for its prompt.
  bool answer(std::size_t index, int key, std::string_view from, bool even_before = false);

 private:
  class BoardConsole;
  class LineBuffer final : public std::streambuf {
   public:
    LineBuffer(GangConsole& gang, std::size_t index) : gang_(gang), index_(index) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize size) override;

   private:
    void say_lines();

    GangConsole& gang_;
    std::size_t index_;
    std::string pending_;  // since the last line end
  };
  struct Messages {
    Messages(GangConsole& gang, std::size_t index) : buffer(gang, index), stream(&buffer) {}
    LineBuffer buffer;
    std::ostream stream;
  };
  struct Asking {
    std::size_t board;
    bool takes_q;
  };
  struct Status {
    int chip = 0;
    std::string phase;
    std::string bar;
    std::string partial;  // a line said in pieces, until its line end
    std::optional<int> key;
    std::string from = "keyboard";  // where the key given came from
    // Where the key key_for last gave came from: the board's own thread's alone.
    std::string answered_from = "keyboard";
    bool done = false;
  };

  void progress(std::size_t index, std::string_view bar);
  // The width a board's bar has, beside its name and step on its status line.
  int bar_columns();
  void say(std::size_t index, std::string_view text);
  void out(std::string_view bytes);
  // With the lock held: `lines` printed above the status lines, which are drawn anew.
  void show(const std::string& lines);
  std::string status_line(std::size_t index) const;
  void give(int key);

  CommandIo& console_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<CommandIo>> boards_;
  std::vector<std::unique_ptr<Messages>> messages_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Status> status_;
  std::deque<Asking> asking_;
  std::size_t running_;
  int stop_ = 0;
  bool terminal_;
  std::size_t drawn_ = 0;  // status lines on the screen, the cursor below them
  std::optional<WakePipe> wake_;  // steered: ends serve_keys' wait for a key
  bool keyboard_ = true;
};

}  // namespace velnor::commands
