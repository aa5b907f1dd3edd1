#pragma once
// A production run steered from outside its keyboard: the control input (--control), the
// station page's buttons, and the key waits that take their answers. A line of either is
// JSON: a command, its answer a `control` event on the run's stream; nothing of it
// reaches a shell or names a file.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/chip/command_io.h"
#include "commands/chip/events.h"

namespace velnor::commands {

// What the control input and the page may ask of a run; from their own threads.
class Steered {
 public:
  virtual ~Steered() = default;
  // Answers the prompt `board` waits on (empty: the run's only board) with `key`, as
  // from `from` ("control", "page"). Returns why not, or "" once it is answered.
  virtual std::string answer(const std::string& board, int key, std::string_view from) = 0;
  // No board takes another chip; one that waits for the next is answered q.
  virtual void stop_after_chips() = 0;
  // The control input has ended (fd:N closed by its writer).
  virtual void control_ended() = 0;
};

// A pipe whose read end can be read once wake() is called: what ends a wait on a
// descriptor from another thread.
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int fd() const { return fds_[0]; }
  void wake() const;
  void drain() const;

 private:
  int fds_[2] = {-1, -1};
};

// One line of control, carried out, with its `control` event on `events`; what that
// event says.
struct ControlReply {
  bool ok = false;
  std::string message;
};
ControlReply obey(std::string_view line, Steered& run, EventStream& events, std::string_view from);

// The key waits of a production run's one board when it is steered: a key from the
// terminal (when standard input is one) or an answer given from another thread,
// whichever comes first. Everything else goes to the console as it is.
class SteeredConsole final : public CommandIo {
 public:
  explicit SteeredConsole(CommandIo& console) : console_(console) {}

  // From any thread: the key for the prompt waited on now; false when none is.
  // `even_before`: a prompt about to be waited on takes it.
  bool give(int key, std::string_view from, bool even_before = false);

  void err(std::string_view text) override { console_.err(text); }
  void out(std::string_view bytes) override { console_.out(bytes); }
  bool err_is_terminal() const override { return console_.err_is_terminal(); }
  int err_columns() override { return console_.err_columns(); }
  void progress(std::string_view bar) override { console_.progress(bar); }
  bool out_is_terminal() const override { return console_.out_is_terminal(); }
  bool input_is_terminal() const override { return console_.input_is_terminal(); }
  int read_key() override;
  std::string_view key_from() const override { return from_; }
  std::string read_input(std::size_t limit) override { return console_.read_input(limit); }
  int pending_signal() const override { return console_.pending_signal(); }

 private:
  CommandIo& console_;
  WakePipe wake_;
  std::mutex mutex_;
  bool asking_ = false;
  std::optional<int> given_;
  std::string given_from_;
  std::string from_ = "keyboard";
};

// --control SOURCE: a FIFO (kept open for writing too, so that writer after writer can
// come), fd:N, or unix:PATH, a socket made with mode 0600 and removed at the end. Read
// on a thread of its own, line by line, until the object goes.
class ControlInput {
 public:
  // Throws FileError, whose what() says why the source cannot be read.
  ControlInput(const std::string& source, Steered& run, EventStream& events);
  ~ControlInput();
  ControlInput(const ControlInput&) = delete;
  ControlInput& operator=(const ControlInput&) = delete;

 private:
  void serve();
  void read_from(int fd, std::string& pending, bool& open);

  Steered& run_;
  EventStream& events_;
  int fd_ = -1;
  bool listening_ = false;  // fd_ is a socket that connections come to
  bool owned_ = false;
  std::string socket_path_;
  WakePipe stop_;
  std::jthread reader_;
};

}  // namespace velnor::commands
