#pragma once
// A command line run by the shell, for tests that look at what it printed and how it ended.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace velnor::test_support {

struct ShellRun {
  int status = -1;     // exit status; -1 when a signal ended it or it could not start
  std::string output;  // its standard output
};

inline ShellRun run_shell(const std::string& command) {
  ShellRun result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace velnor::test_support
