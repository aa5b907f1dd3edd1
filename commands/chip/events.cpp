#include "commands/chip/events.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <climits>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "commands/chip/json_value.h"
#include "commands/cli/command_line.h"
#include "commands/chip/result.h"
#include "platform/error.h"
#include "platform/file_kind.h"
#include "platform/signals.h"

namespace velnor::commands {

namespace {

constexpr std::chrono::milliseconds write_wait{50};

// The descriptor `fd` again, as a file description of the stream's own that does not
// block: O_NONBLOCK on the inherited one would reach every other holder of it (the
// shell's terminal, a pipe's other writers). A pipe, FIFO or terminal can be opened anew
// through /proc; a regular file is written as it is, since a disk does not stall.
int own_description(int fd, bool& owned) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FileError(errno);
  if (S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode)) return fd;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int again = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (again < 0) return fd;
  owned = true;
  return again;
}

int inherited(const std::string& target, bool& owned) {
  if (target == "-") return own_description(STDOUT_FILENO, owned);
  return own_description(inherited_descriptor(target, true), owned);
}

}  // namespace

int inherited_descriptor(const std::string& source, bool writing) {
  int fd = -1;
  const std::string_view digits = std::string_view(source).substr(3);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (error != std::errc() || end != digits.data() + digits.size() || fd < 0)
    throw FileError("fd:N takes a descriptor's number, as fd:3");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) throw FileError("descriptor " + std::to_string(fd) + " is not open");
  if ((flags & O_ACCMODE) == (writing ? O_RDONLY : O_WRONLY))
    throw FileError("descriptor " + std::to_string(fd) + " is open for " +
                    (writing ? "reading" : "writing") + " only");
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // not passed on to a serial generator
  return fd;
}

std::string_view phase_name(Phase phase) { return phase_names[static_cast<std::size_t>(phase)]; }

std::string key_name(int key) {
  if (key == '\r' || key == '\n') return "Enter";
  if (key == 0x1b) return "Escape";
  if (key > ' ' && key < 0x7f) return std::string(1, static_cast<char>(key));
  if (key == ' ') return "Space";
  return "key " + std::to_string(key);
}

int open_event_target(const std::string& target, bool& owned) {
  owned = false;
  if (target == "-" || target.starts_with("fd:")) return inherited(target, owned);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) throw FileError("It is a link: give the file it points to");
    if (S_ISDIR(st.st_mode)) throw FileError(EISDIR);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
      throw NotRegularFile(st.st_mode);
    if (S_ISFIFO(st.st_mode)) {
      const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENXIO)
        throw FileError("It is a FIFO that nobody reads: start its reader first");
      if (fd < 0) throw FileError(errno);
      owned = true;
      return fd;
    }
  }
  // A stream, not a document: appended to as it comes, never replaced at the end.
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw FileError(errno);
  owned = true;
  return fd;
}

EventStream::EventStream(int fd, bool owned, bool replayed)
    : fd_(fd), owned_(owned), replayed_(replayed) {
  if (fd_ < 0) return;
  struct stat st {};
  socket_ = ::fstat(fd_, &st) == 0 && S_ISSOCK(st.st_mode);
  writer_ = std::jthread([this](std::stop_token stop) { write_out(stop); });
}

EventStream::~EventStream() {
  finish();
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void EventStream::emit(std::string_view event, nlohmann::ordered_json fields) {
  emit_rendered(event, json_line(fields));
}

// The fields are rendered outside the lock; the time is taken under it, so that the
// stream's times never go back whichever board's thread emits. An event's name is one of
// event_names: a word that needs no escape.
void EventStream::emit_rendered(std::string_view event, std::string_view rest) {
  const std::lock_guard lock(mutex_);
  if (finished_) return;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start_).count();
  std::string line = "{\"v\":1,\"t\":" + std::to_string(micros) + ",\"event\":\"";
  line += event;
  line += '"';
  if (rest.size() > 3) {
    line += ',';
    line += rest.substr(1);
  } else {
    line += "}\n";
  }
  for (const auto& [number, listener] : listeners_) listener(line);
  if (replayed_) kept_.push_back(line);
  if (fd_ < 0) return;
  if (gone_ || queue_.size() >= queue_limit) {
    ++dropped_;
    return;
  }
  // The writer takes all that is queued when it looks.
  queue_.push_back(std::move(line));
  if (queue_.size() == wake_writer_at) queued_.notify_one();
}

int EventStream::listen(std::function<void(const std::string&)> listener) {
  const std::lock_guard lock(mutex_);
  for (const std::string& line : kept_) listener(line);
  listeners_.emplace_back(++listened_, std::move(listener));
  return listened_;
}

void EventStream::unlisten(int number) {
  const std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& each) { return each.first == number; });
}

std::uint64_t EventStream::dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

int EventStream::next_prompt() {
  const std::lock_guard lock(mutex_);
  return ++prompts_;
}

std::uint64_t EventStream::finish() {
  {
    const std::lock_guard lock(mutex_);
    if (!finished_) {
      finished_ = true;
      drain_until_ = std::chrono::steady_clock::now() + drain_time;
      queued_.notify_all();
    }
  }
  if (writer_.joinable()) writer_.join();
  return dropped();
}

std::string EventStream::loss_text() const {
  const std::lock_guard lock(mutex_);
  if (dropped_ == 0) return {};
  std::string text = "--events: " + std::to_string(dropped_) +
                     (dropped_ == 1 ? " event was" : " events were") + " dropped: ";
  text += gone_ ? "the reader " + (fault_.empty() ? std::string("went away") : fault_)
                : std::string("the reader did not keep up");
  return text;
}

void EventStream::write_out(std::stop_token stop) {
  // The stop signals are the run's main thread's to take.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : platform::stop_signal_numbers) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait_for(lock, stop, writer_pause,
                     [&] { return queue_.size() >= wake_writer_at || finished_; });
    if (stop.stop_requested() || (queue_.empty() && finished_)) return;
    if (queue_.empty()) continue;
    // The lines queued, as many as make one write of at most PIPE_BUF bytes (which a pipe
    // takes whole or not at all), or one longer line alone.
    std::string lines = std::move(queue_.front());
    queue_.pop_front();
    std::size_t taken = 1;
    while (!queue_.empty() && lines.size() + queue_.front().size() <= PIPE_BUF) {
      lines += queue_.front();
      queue_.pop_front();
      ++taken;
    }
    lock.unlock();
    const bool written = write_line(lines, stop);
    lock.lock();
    if (!written) {
      dropped_ += taken + queue_.size();
      queue_.clear();
      gone_ = true;
      return;
    }
  }
}

// The line whole, or false: the reader is gone, or still slow once the end's wait is up.
// A line of at most PIPE_BUF bytes goes into a pipe whole or not at all.
bool EventStream::write_line(const std::string& line, std::stop_token& stop) {
  std::size_t at = 0;
  while (at < line.size()) {
    const ssize_t written =
        socket_ ? ::send(fd_, line.data() + at, line.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL)
                : ::write(fd_, line.data() + at, line.size() - at);
    if (written > 0) {
      at += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      {
        const std::lock_guard lock(mutex_);
        if (drain_until_ && std::chrono::steady_clock::now() >= *drain_until_) {
          fault_ = "did not take them before the run ended";
          return false;
        }
      }
      if (stop.stop_requested()) return false;
      pollfd watch{fd_, POLLOUT, 0};
      ::poll(&watch, 1, static_cast<int>(write_wait.count()));
      continue;
    }
    const std::lock_guard lock(mutex_);
    fault_ = written == 0 ? "took nothing" : std::string("went away (") + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

EventSink::EventSink(EventStream* stream, std::string board, platform::Clock* clock)
    : stream_(stream), board_(std::move(board)), clock_(clock) {
  board_json_ = "\"board\":" + json_line(board_.empty() ? nlohmann::ordered_json(nullptr)
                                                        : nlohmann::ordered_json(board_));
  board_json_.pop_back();
}

void EventSink::emit(std::string_view event, nlohmann::ordered_json fields) const {
  if (stream_ == nullptr) return;
  nlohmann::ordered_json json{
      {"board", board_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(board_)}};
  for (auto& [key, value] : fields.items()) json[key] = std::move(value);
  stream_->emit(event, std::move(json));
}

void EventSink::chip_start(int chip, const nlohmann::ordered_json& serial) {
  chip_ = chip;
  emit("chip_start", {{"chip", chip}, {"serial", serial}});
}

void EventSink::phase_start(Phase phase) {
  phase_ = phase;
  progressed_ = false;
  emit("phase_start", {{"chip", chip_}, {"phase", phase_name(phase)}});
}

void EventSink::phase_end(Phase phase, bool ok) {
  emit("phase_end", {{"chip", chip_}, {"phase", phase_name(phase)}, {"ok", ok}});
}

void EventSink::progress(int done, int total) {
  if (stream_ == nullptr) return;
  const std::chrono::nanoseconds now = clock_ != nullptr ? clock_->now() : std::chrono::nanoseconds{};
  // A loop may go on past its total (program passes the bytes it leaves FF): the last
  // is given once.
  const bool last = done >= total;
  if (last && progressed_ && last_done_ >= total) return;
  if (progressed_ && !last && now - last_progress_ < progress_interval) return;
  progressed_ = true;
  last_done_ = done;
  last_progress_ = now;
  // The most frequent event, rendered by hand: a phase's name needs no escape.
  std::string fields = "{" + board_json_ + ",\"chip\":" + std::to_string(chip_) + ",\"phase\":";
  if (phase_) {
    fields += '"';
    fields += phase_name(*phase_);
    fields += '"';
  } else {
    fields += "null";
  }
  fields += ",\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}\n";
  stream_->emit_rendered("progress", fields);
}

int EventSink::prompt(std::string_view text, std::vector<std::string> keys) {
  if (stream_ == nullptr) return 0;
  const int number = stream_->next_prompt();
  open_prompt_->store(number);
  emit("prompt", {{"chip", chip_}, {"prompt", number}, {"text", text}, {"keys", keys}});
  return number;
}

void EventSink::answer(int prompt, int key, std::string_view from) {
  open_prompt_->store(0);
  emit("answer", {{"chip", chip_}, {"prompt", prompt}, {"key", key_name(key)}, {"from", from}});
}

void EventSink::chip_result(const Result& result) {
  if (stream_ == nullptr) return;
  nlohmann::ordered_json fields = result_json(result);
  fields["chip"] = result.chip;
  emit("chip_result", std::move(fields));
}

nlohmann::ordered_json run_start_fields(const Request& request, const std::vector<std::string>& args,
                                        const std::vector<std::string>& boards) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return {{"board", nullptr},
          {"command", request.command->name},
          {"options", args},
          {"job", request.job.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(request.job)},
          {"station", std::string(host)},
          {"boards", boards}};
}

std::optional<EventStream>& open_events(std::optional<EventStream>& stream, const Request& request) {
  if (!request.events.empty()) {
    bool owned = false;
    const int fd = open_event_target(request.events, owned);
    stream.emplace(fd, owned, !request.http.empty());
  } else if (!request.control.empty() || !request.http.empty()) {
    stream.emplace(-1, false, !request.http.empty());
  }
  return stream;
}

}  // namespace velnor::commands
