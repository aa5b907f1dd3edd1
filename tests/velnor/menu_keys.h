#pragma once
// The keys, as tmux send-keys takes them, that move the main menu's bar from one entry to
// another by name and choose it.
#include <string>
#include <string_view>

#include "velnor/main_menu.h"

namespace velnor::app::testing {

inline std::string menu_keys(std::string_view from, std::string_view to) {
  std::string keys;
  for (int at = menu_index(from); at != menu_index(to);) {
    const bool down = at < menu_index(to);
    keys += down ? "Down " : "Up ";
    at += down ? 1 : -1;
  }
  return keys + "Enter";
}

}  // namespace velnor::app::testing
