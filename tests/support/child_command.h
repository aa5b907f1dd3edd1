#pragma once
// A program's command line, environment and directory for a child to exec, made before
// fork: the child may only make async-signal-safe calls, so exec takes them ready as C
// strings.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace velnor::test_support {

// The test's own environment for a child program, without any VELNOR_ setting it may
// carry from outside, and with `settings` (NAME=VALUE) in their place: a run takes only
// the board, trace and timing its test gives it.
inline std::vector<std::string> child_environment(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!text.starts_with("VELNOR_")) env.push_back(text);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

// What a test's run of one of the programs is given besides its command line: each
// front end's runner adds its own.
struct RunSettings {
  std::string board;  // VELNOR_BOARD; empty: unset
  std::string trace;  // VELNOR_TRACE, a name in the run's folder; empty: unset
  // More of the child's environment, NAME=VALUE.
  std::vector<std::string> environment;
  // The child's file size limit (ulimit -f), in bytes.
  rlim_t file_size_limit = RLIM_INFINITY;

  // child_environment with these, the trace in `folder`.
  std::vector<std::string> child_environment_in(const std::filesystem::path& folder) const {
    std::vector<std::string> settings;
    if (!board.empty()) settings.push_back("VELNOR_BOARD=" + board);
    if (!trace.empty()) settings.push_back("VELNOR_TRACE=" + (folder / trace).string());
    settings.insert(settings.end(), environment.begin(), environment.end());
    return child_environment(settings);
  }
  // In the child before exec: the file size limit. Async-signal-safe.
  void limit_file_size() const {
    if (file_size_limit == RLIM_INFINITY) return;
    const rlimit limit{file_size_limit, file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
};

class ChildCommand {
 public:
  // `words` starts with the program's path; `seconds` is the child's own alarm, which
  // exec keeps, so that a child that somehow waits for ever is ended.
  ChildCommand(std::vector<std::string> words, std::vector<std::string> environment,
               std::string directory, unsigned seconds)
      : words_(std::move(words)), env_words_(std::move(environment)),
        directory_(std::move(directory)), seconds_(seconds), argv_(c_strings(words_)),
        envp_(c_strings(env_words_)) {}
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  // In the child: standard input from the file `in`, standard output and error into the
  // files `out` and `err` (made anew), then exec. Paths made before fork.
  [[noreturn]] void exec_with_files(const char* in, const char* out, const char* err) const {
    const int in_fd = ::open(in, O_RDONLY);
    const int out_fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(in_fd, STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    exec();
  }

  // In the child, its standard streams in place: the directory, the alarm, exec.
  [[noreturn]] void exec() const {
    if (::chdir(directory_.c_str()) != 0) ::_exit(126);
    ::alarm(seconds_);
    ::execve(argv_[0], argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  static std::vector<char*> c_strings(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  std::vector<std::string> words_;
  std::vector<std::string> env_words_;
  std::string directory_;
  unsigned seconds_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace velnor::test_support
