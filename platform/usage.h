#pragma once
// A command line of --help, -h or --version alone: the program describes itself on
// standard output and ends, before it touches a terminal, a board or a file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace velnor::platform {

// The suite's version, as the build gives it.
inline constexpr std::string_view suite_version = VELNOR_VERSION;

enum class SelfQuery { none, help, version };

inline SelfQuery self_query(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return SelfQuery::none;
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h") return SelfQuery::help;
  if (word == "--version") return SelfQuery::version;
  return SelfQuery::none;
}

// Prints `usage` for --help or -h, "NAME VERSION" for --version. Returns the exit status:
// 0 once the text is out, 1 when standard output would not take it; nothing when the
// command line asks for neither, and the program then runs as usual.
inline std::optional<int> answer_self_query(int argc, const char* const* argv,
                                            std::string_view name, std::string_view usage) {
  std::string text;
  switch (self_query(argc, argv)) {
    case SelfQuery::none:
      return std::nullopt;
    case SelfQuery::help:
      text = usage;
      break;
    case SelfQuery::version:
      text = std::string(name) + " " + std::string(suite_version) + "\n";
      break;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written) {
    std::fprintf(stderr, "%.*s: cannot write to standard output: %s\n",
                 static_cast<int>(name.size()), name.data(), std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace velnor::platform
