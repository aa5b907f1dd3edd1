/*
 * Turns lines of JSON from outside into calls on a Steered run, and brings keys given by other
 * threads into a console's key wait. ControlInput's thread polls its source, read_from() cuts the
 * bytes into lines, and obey() carries out each one and reports it as a control event; obey() can
 * also be called straight from another thread. SteeredConsole shares a given key between threads
 * under its mutex, with a WakePipe to end the wait. The same kind of pipe ends the control thread,
 * which must be joined before its descriptors are closed.
 */
#include "commands/production/steering.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/signals.h"

namespace velnor::commands {

namespace {

// A line longer than this is no command: it is refused, not kept growing.
constexpr std::size_t longest_line = 4096;

// Puts the outcome on the stream and hands the same message back to the caller, so the two cannot
// differ. The board is null even for an answer, and the command is null when the line held no
// usable name. The message is copied into the event first and moved only afterwards.
ControlReply reply(EventStream& events, bool ok, const nlohmann::ordered_json& command, std::string message) {
  events.emit("control", {{"board", nullptr}, {"ok", ok}, {"command", command}, {"message", message}});
  return {ok, std::move(message)};
}

// "Enter" or one character: the key a terminal would give.
std::optional<int> key_of(const std::string& name) {
  // Enter becomes '\r', which is 13, and "q" becomes 'q'. A space, a control character, an empty
  // name and a longer word such as "any" give no key, nor does a letter outside ASCII, which takes
  // more than one byte in UTF-8.
  if (name == "Enter") return '\r';
  if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7f) return name[0];
  return std::nullopt;
}

// The mask belongs to the calling thread alone, so this has to run on the thread it is meant for.
// A stop signal sent to the process is then left to a thread that does not block it.
void block_stop_signals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : platform::stop_signal_numbers) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}


}  // namespace

WakePipe::WakePipe() {
  // Both ends are non-blocking: drain() relies on it to stop at an empty pipe, and wake() to
  // return at once from a full one. Close-on-exec keeps the ends out of any program the process
  // starts.
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw FileError(errno);
}

WakePipe::~WakePipe() {
  ::close(fds_[0]);
  ::close(fds_[1]);
}

// Wakes are not counted: several before a drain() end one wait, so whoever is woken has to look at
// the shared state to learn what happened.
void WakePipe::wake() const {
  const char byte = 1;
  // A full pipe is awake already.
  [[maybe_unused]] const ssize_t ignored = ::write(fds_[1], &byte, 1);
}

void WakePipe::drain() const {
  char bytes[64];
  // Reads until the pipe is empty, when read() gives -1 instead of blocking. A byte left behind
  // would end the next wait at once.
  while (::read(fds_[0], bytes, sizeof bytes) > 0) {
  }
}

ControlReply obey(std::string_view line, Steered& run, EventStream& events, std::string_view from) {
  // With exceptions turned off, a line that does not parse comes back as a discarded value and is
  // answered like any other bad command.
  const nlohmann::json command = nlohmann::json::parse(line, nullptr, false);
  if (command.is_discarded() || !command.is_object())
    return reply(events, false, nullptr, "not a JSON object: the line is ignored");
  // The command is const, and operator[] on a const object needs the key to exist, so contains()
  // has to come first here and in text() below.
  if (!command.contains("command") || !command["command"].is_string())
    return reply(events, false, nullptr, "no \"command\": give answer, stop or stop_now");
  const std::string name = command["command"];
  if (name == "stop") {
    run.stop_after_chips();
    return reply(events, true, name, "the boards take no more chips");
  }
  if (name == "stop_now") {
    // The event goes out before the signal, since the signal may start ending the run before this
    // thread gets any further.
    ControlReply said = reply(events, true, name, "stopping now, as Ctrl-C would");
    ::kill(::getpid(), SIGINT);
    return said;
  }
  if (name != "answer")
    return reply(events, false, name, "'" + name + "' is no command: give answer, stop or stop_now");
  // Gives an empty string both for a field that is absent and for one that is not a string; the
  // checks below tell the two apart where it matters.
  const auto text = [&](const char* field) {
    return command.contains(field) && command[field].is_string() ? command[field].get<std::string>()
                                                                 : std::string();
  };
  const std::optional<int> key = key_of(text("key"));
  if (!key)
    return reply(events, false, name, "\"key\" is \"Enter\" or one character");
  const std::string board = text("board");
  // An absent board means the run's only one, so a board that is present but empty or not a
  // string, as {"board": 5}, is refused instead of being taken for that.
  if (command.contains("board") && board.empty())
    return reply(events, false, name, "\"board\" is the board's port, as \"LPT1\"");
  // The run decides whether the prompt can take the key: an empty string means it was answered,
  // anything else is the reason sent back.
  const std::string refused = run.answer(board, *key, from);
  if (!refused.empty()) return reply(events, false, name, refused);
  return reply(events, true, name, (board.empty() ? std::string("the board") : board) + " is answered " + key_name(*key));
}

// Holds one key at a time: a second is turned away until read_key() has returned and cleared the
// first. With even_before the key is kept although no wait has begun, and the next read_key()
// finds it.
bool SteeredConsole::give(int key, std::string_view from, bool even_before) {
  const std::lock_guard lock(mutex_);
  if ((!asking_ && !even_before) || given_) return false;
  given_ = key;
  given_from_ = std::string(from);
  // Woken with the mutex still held, so the key and the byte in the pipe appear together to a
  // reader that drains and looks under the same lock.
  wake_.wake();
  return true;
}

int SteeredConsole::read_key() {
  {
    const std::lock_guard lock(mutex_);
    asking_ = true;
    if (given_) wake_.wake();  // given just before the wait began
  }
  // Ends the wait on every way out, an exception included: the key is forgotten and the pipe
  // emptied, so that neither carries over to the next prompt. The returned key is copied before
  // this runs, and the loop's own lock, in an inner scope, is released before this one takes the
  // mutex.
  struct Done {
    SteeredConsole& console;
    ~Done() {
      const std::lock_guard lock(console.mutex_);
      console.asking_ = false;
      console.given_.reset();
      console.wake_.drain();
    }
  } done{*this};
  for (;;) {
    const std::optional<int> key =
        console_.read_key_or_wake(wake_.fd(), console_.input_is_terminal());
    if (key) {
      from_ = "keyboard";
      return *key;
    }
    // No key from the console: drain first, then look. If the wake came with no key given, the
    // loop waits again.
    const std::lock_guard lock(mutex_);
    wake_.drain();
    if (given_) {
      from_ = given_from_;
      return *given_;
    }
  }
}

ControlInput::ControlInput(const std::string& source, Steered& run, EventStream& events)
    : run_(run), events_(events) {
  if (source.starts_with("fd:")) {
    // The descriptor was opened by someone else, so owned_ stays false and the destructor leaves
    // it open.
    fd_ = inherited_descriptor(source, false);
  } else if (source.starts_with("unix:")) {
    socket_path_ = source.substr(5);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its closing zero byte, which is already there because the
    // address starts zeroed and only the path's bytes are copied in.
    if (socket_path_.empty() || socket_path_.size() >= sizeof address.sun_path)
      throw FileError("unix:PATH takes the socket's path, at most " +
                      std::to_string(sizeof address.sun_path - 1) + " bytes");
    std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw FileError(errno);
    owned_ = true;
    // Only the run's own user may steer it: the socket is made 0600 from the start.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept at once, because the calls that follow may change errno before the message is made.
    const int error = errno;
    ::umask(old_mask);
    if (bound != 0) {
      ::close(fd_);
      socket_path_.clear();
      throw FileError(error == EADDRINUSE ? std::string("something is there already: give a new name")
                                          : std::string(std::strerror(error)));
    }
    ::chmod(socket_path_.c_str(), 0600);
    if (::listen(fd_, 8) != 0) throw FileError(errno);
    listening_ = true;
  } else {
    struct stat st {};
    // lstat() looks at the name itself, so a symbolic link is refused even when it leads to a
    // FIFO.
    if (::lstat(source.c_str(), &st) != 0) throw FileError(errno);
    if (!S_ISFIFO(st.st_mode))
      throw FileError("It is no FIFO: give a FIFO (mkfifo), fd:N or unix:PATH");
    // Open for writing too: the FIFO never ends, whichever writers come and go.
    fd_ = ::open(source.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw FileError(errno);
    owned_ = true;
  }
  // Started last, since serve() uses the descriptor and the listening flag from its first pass.
  reader_ = std::jthread([this] { serve(); });
}

// The order matters: wake the thread, wait for it, and only then close and remove what it was
// polling. serve() closes its clients itself before it ends.
ControlInput::~ControlInput() {
  stop_.wake();
  if (reader_.joinable()) reader_.join();
  if (owned_) ::close(fd_);
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
}

// The lines that have come on `fd`; `open` false once it has ended.
void ControlInput::read_from(int fd, std::string& pending, bool& open) {
  char chunk[4096];
  // One read for each readiness that poll() reports, so a busy writer cannot keep the other
  // descriptors or the stop pipe waiting. The rest is reported again on the next pass.
  const ssize_t got = ::read(fd, chunk, sizeof chunk);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (got <= 0) {
    open = false;
    return;
  }
  // A line may arrive in pieces: what follows the last newline stays in pending until a later read
  // completes it, and one read may also bring several lines.
  pending.append(chunk, static_cast<std::size_t>(got));
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() > longest_line) {
      reply(events_, false, nullptr, "a line of " + std::to_string(line.size()) + " bytes is too long to be a command");
      continue;
    }
    obey(line, run_, events_, "control");
  }
  // What is left here has no newline yet. This limit bounds the memory a writer can take by never
  // ending its line.
  if (pending.size() > longest_line) {
    reply(events_, false, nullptr, "a line of more than " + std::to_string(longest_line) + " bytes is too long to be a command");
    pending.clear();
  }
}

void ControlInput::serve() {
  block_stop_signals();
  struct Client {
    int fd;
    std::string pending;
  };
  std::vector<Client> clients;
  std::string pending;
  bool source_open = true;
  for (;;) {
    // Built afresh on each pass, in a fixed order: the stop pipe, the source while it is open,
    // then the clients as they stand in their vector. The index at below depends on that order.
    std::vector<pollfd> watch{{stop_.fd(), POLLIN, 0}};
    if (source_open) watch.push_back({fd_, POLLIN, 0});
    for (const Client& client : clients) watch.push_back({client.fd, POLLIN, 0});
    // After an interrupted poll() the entries still hold the zero revents they were made with, so
    // the pass does nothing and the loop polls again.
    if (::poll(watch.data(), watch.size(), -1) < 0 && errno != EINTR) break;
    if (watch[0].revents != 0) break;
    std::size_t at = 1;
    const std::size_t watched = clients.size();  // a client accepted now waits for the next poll
    if (source_open) {
      if (watch[at].revents != 0) {
        if (listening_) {
          const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (client >= 0) clients.push_back({client, {}});
        } else {
          read_from(fd_, pending, source_open);
          // A source that has ended is no longer watched, as poll() would report it again without
          // pause. The thread stays until it is told to stop.
          if (!source_open) run_.control_ended();
        }
      }
      // Steps over the source's entry even if it has just ended, because this pass's list still
      // contains it.
      ++at;
    }
    for (std::size_t i = 0; i < watched; ++i, ++at) {
      if (watch[at].revents == 0) continue;
      bool open = true;
      read_from(clients[i].fd, clients[i].pending, open);
      if (!open) {
        ::close(clients[i].fd);
        // Only marked here and erased after the loop: erasing now would shift the later clients
        // away from their entries in the poll list.
        clients[i].fd = -1;
      }
    }
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
  }
  for (const Client& client : clients) ::close(client.fd);
}

}  // namespace velnor::commands
