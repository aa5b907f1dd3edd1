#pragma once
// The file picker: the names of the current directory that match a pattern, sorted and
// laid out several to a row in the active window, chosen with the arrow keys and Enter.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velnor/kit.h"

namespace velnor::ui {

// Where the picker's names come from: a real directory, or a test's list.
class Listing {
 public:
  virtual ~Listing() = default;
  // The names that match `pattern`, in any order.
  virtual std::vector<std::string> names(std::string_view pattern) = 0;
  // Where a listed name is opened.
  virtual std::filesystem::path path_of(const std::string& name) { return name; }
};

// The regular files of a directory (links to regular files included) whose names match
// the pattern with the case of ASCII letters ignored; names that begin with a dot are
// hidden and left out. A directory that cannot be read lists nothing.
class DirectoryListing final : public Listing {
 public:
  explicit DirectoryListing(std::filesystem::path directory = ".")
      : directory_(std::move(directory)) {}
  std::vector<std::string> names(std::string_view pattern) override;
  std::filesystem::path path_of(const std::string& name) override;

 private:
  std::filesystem::path directory_;
};

// `*` stands for any run of characters, `?` for any one; ASCII letters match in either
// case.
bool pattern_matches(std::string_view pattern, std::string_view name);

// A name as its 12-column cell shows it: a longer one as its first 7 characters, `~` and
// its last 4; every byte that is not printable ASCII as `?`.
inline constexpr std::size_t cell_name_width = 12;
std::string shown_name(std::string_view name);

// The picker's order: byte by byte as unsigned values with ASCII letters taken as upper
// case, a prefix first; names equal that way by their own bytes.
bool name_before(std::string_view first, std::string_view second);
void sort(std::vector<std::string>& list1);

// The pieces of one pick, on the kit's screen and keyboard.
int displayfiles(Kit& kit, const std::vector<std::string>& list1);
void displayscreen(console::Screen& screen, int window_height, int fn_across, int screen_total,
                   int page_start, int count, const std::vector<std::string>& list1);
void highlight(console::Screen& screen, int page_start, int fn_number, int fn_across,
               unsigned char attr, const std::vector<std::string>& list1, int on_off);

// Lists, lets the user choose, and gives the whole real name chosen; an empty optional
// (after the no-match message) when nothing matches.
std::optional<std::string> pickfile(Kit& kit, Listing& listing, std::string_view filespec);

}  // namespace velnor::ui
