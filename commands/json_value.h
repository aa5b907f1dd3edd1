#pragma once
// A value of a result's JSON that may be missing: its rendering, or null.
#include <nlohmann/json.hpp>
#include <optional>

namespace velnor::commands {

template <typename T, typename F>
nlohmann::ordered_json or_null(const std::optional<T>& value, F&& render) {
  return value ? nlohmann::ordered_json(render(*value)) : nlohmann::ordered_json(nullptr);
}

}  // namespace velnor::commands
