#pragma once
// A program's command line, environment and directory for a child to exec, made before
// fork: the child may only make async-signal-safe calls, so exec takes them ready as C
// strings.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace velnor::test_support {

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
