#pragma once
// The file picker: the names of the current directory that match a pattern, sorted and
// laid out several to a row in the active window, chosen with the arrow keys and Enter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velnor/kit.h"

namespace velnor::ui {

// Where the picker's names come from: a real directory, or a test's list.
class Listing {
 public:
  virtual ~Listing() = default;
  // The names that match `pattern`, in any order.
  virtual std::vector<std::string> names(std::string_view pattern) = 0;
};

// The current directory.
class DirectoryListing final : public Listing {
 public:
  std::vector<std::string> names(std::string_view pattern) override;
};

// Lists, lets the user choose, and gives the whole real name chosen; an empty optional
// (after the no-match message) when nothing matches.
std::optional<std::string> pickfile(Kit& kit, Listing& listing, std::string_view filespec);

}  // namespace velnor::ui
