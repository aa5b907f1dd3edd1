#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace velnor::platform {

namespace {

// Both ends closed on exec, so that no other child of this process inherits them.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& mine : extra) replaced = replaced || mine.starts_with(name + "=");
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// A descriptor that becomes readable when `pid` ends, or -1 where the kernel has none.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Whether `pid` has ended, reaped with its status into `outcome`; `block` waits for it.
bool reaped(pid_t pid, bool block, ChildOutcome& outcome) {
  int wait_status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &wait_status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got != pid) return false;
  if (WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.signal = WTERMSIG(wait_status);
  }
  return true;
}

// What a stream holds now, without waiting; false once it has ended (or failed).
bool drain(Pipe& pipe, std::string& kept) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(pipe.read, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) {
      pipe.close_read();
      return false;
    }
    kept.append(chunk, static_cast<std::size_t>(got));
    if (kept.size() > max_child_output) return true;
  }
}

// The longest wait between two looks at a stop signal, for a signal that another thread
// takes: the poll of this one is then not cut short.
constexpr std::chrono::milliseconds stop_look{50};

// Until the child itself ends, its time runs out, a stop signal arrives or it prints too
// much: its streams read as they come, and what they hold when it ends. What it left
// running in its group may keep the streams open; that holds nothing up. At the limit
// and at a stop, its whole group is killed.
void watch_child(pid_t pid, Pipe& out, Pipe& err, std::chrono::milliseconds timeout,
                 const std::function<int()>& pending_stop, ChildOutcome& outcome) {
  const int pidfd = open_pidfd(pid);
  for (Pipe* pipe : {&out, &err}) ::fcntl(pipe->read, F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool astray = false;
  bool ended = false;
  for (;;) {
    if (pending_stop) outcome.stopped = pending_stop();
    if (outcome.stopped != 0) break;
    ended = pidfd >= 0 ? false : reaped(pid, false, outcome);
    if (ended) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      break;
    }
    // Without a pidfd the child's end is looked for as often as a stop is.
    auto wait = left;
    if (pending_stop || pidfd < 0) wait = std::min(wait, stop_look);
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Pipe& pipe = i == 0 ? out : err;
      std::string& kept = i == 0 ? outcome.out : outcome.err;
      drain(pipe, kept);
      if (kept.size() > max_child_output) astray = true;
    }
    if (astray) break;
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ended = reaped(pid, true, outcome);
      break;
    }
  }
  if (ended) {
    // What it printed before it ended is in the pipes: taken, up to the limit.
    for (int i = 0; i < 2; ++i) {
      Pipe& pipe = i == 0 ? out : err;
      std::string& kept = i == 0 ? outcome.out : outcome.err;
      if (pipe.read >= 0) drain(pipe, kept);
      if (kept.size() > max_child_output) astray = true;
    }
  } else {
    ::kill(-pid, SIGKILL);
    reaped(pid, true, outcome);
  }
  if (pidfd >= 0) ::close(pidfd);
  if (astray && !outcome.timed_out) {
    outcome.status = -1;
    outcome.signal = SIGKILL;
    outcome.err = "it printed more than " + std::to_string(max_child_output) +
                  " bytes and was stopped";
  }
}

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& words,
                       const std::vector<std::string>& environment,
                       std::chrono::milliseconds timeout,
                       const std::function<int()>& pending_stop) {
  ChildOutcome outcome;
  if (words.empty()) {
    outcome.err = "no command given";
    return outcome;
  }
  Pipe out;
  Pipe err;
  if (out.read < 0 || err.read < 0) {
    outcome.err = std::string("no pipe for it: ") + std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  ::posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  ::posix_spawnattr_init(&attributes);
  // Its own process group, so that a time-out reaches whatever it started; the stop
  // signals back at their defaults, whatever this process does with them.
  sigset_t defaults;
  ::sigemptyset(&defaults);
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ})
    ::sigaddset(&defaults, signal);
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> argv_texts = words;
  std::vector<std::string> env_texts = merged_environment(environment);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  out.close_write();
  err.close_write();
  if (spawned != 0) {
    outcome.err = std::strerror(spawned);
    return outcome;
  }
  outcome.started = true;
  watch_child(pid, out, err, timeout, pending_stop, outcome);
  return outcome;
}

bool split_words(const std::string& text, std::vector<std::string>& words) {
  std::vector<std::string> found;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) found.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote != 0) return false;
  if (in_word) found.push_back(word);
  words = std::move(found);
  return true;
}

}  // namespace velnor::platform
