#pragma once
// A list of names or numbers as a sentence says it.
#include <cstddef>
#include <string>
#include <string_view>

namespace velnor::platform {

// "a", "a or b", "a, b or c": the items `text(item)` gives, `between` between them and
// `last` before the last one.
template <class Items, class Text>
std::string listed(const Items& items, Text text, std::string_view last,
                   std::string_view between = ", ") {
  std::string result;
  const std::size_t count = std::size(items);
  std::size_t i = 0;
  for (const auto& item : items) {
    if (i > 0) result += i + 1 == count ? last : between;
    result += text(item);
    ++i;
  }
  return result;
}

}  // namespace velnor::platform
