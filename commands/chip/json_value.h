#pragma once
// The commands' JSON: a value that may be missing, and one object as a line of text.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velnor::commands {

// `json` on one line with its line end. A file name need not be UTF-8: its odd bytes are
// replaced, not a fault that would end the program after the chip was done.
inline std::string json_line(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// A value that may be missing: its rendering, or null.

template <typename T, typename F>
nlohmann::ordered_json or_null(const std::optional<T>& value, F&& render) {
  return value ? nlohmann::ordered_json(render(*value)) : nlohmann::ordered_json(nullptr);
}

}  // namespace velnor::commands
