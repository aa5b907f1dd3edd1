#pragma once
// A file name as a message shows it.
#include <filesystem>
#include <string>
#include <string_view>

namespace velnor::platform {

// `name` as `ls -b` shows it, so that a name cannot ring the bell, move the cursor or
// retitle the terminal it is printed on, and its bytes can still be told apart: a
// backslash doubled, \a \b \t \n \v \f \r as such, every other control character (C0, DEL,
// and the C1 set of UTF-8, which a terminal may take as an escape) and every byte that is
// no part of a UTF-8 character as \ooo in octal. Everything else, spaces and UTF-8
// letters included, stays as it is. Every message that names a file the user gave or the
// system listed shows it this way.
std::string escaped_name(std::string_view name);
// The same of a path.
inline std::string escaped_path(const std::filesystem::path& name) {
  return escaped_name(name.native());
}

}  // namespace velnor::platform
