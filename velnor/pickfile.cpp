#include "velnor/pickfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace velnor::ui {

namespace {

constexpr int enter = 13;
constexpr int cell_width = 13;

// Twelve blanks and twelve backspaces: the cell's name columns are blanked in the new
// attribute and the cursor is back at the cell's start.
constexpr const char* blank_cell = "            \b\b\b\b\b\b\b\b\b\b\b\b";

unsigned char upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

bool listed_type(int folder, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  // A link counts when what it points to is a regular file.
  struct stat target {};
  return ::fstatat(folder, entry.d_name, &target, 0) == 0 && S_ISREG(target.st_mode);
}

// The page geometry of the active window.
struct Page {
  int window_height;
  int fn_across;
  int screen_total;
};

Page page_of(const console::text_info& win_info) {
  const int window_width = win_info.winright - win_info.winleft + 1;
  const int window_height = win_info.winbottom - win_info.wintop + 1;
  // A window narrower than one cell still gets one column, so the list can be shown.
  const int fn_across = std::max(1, window_width / cell_width);
  return {window_height, fn_across, fn_across * window_height};
}

}  // namespace

bool pattern_matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || upper(static_cast<unsigned char>(pattern[p])) ==
                                         upper(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Let the last star take one more character and try again from there.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string shown_name(std::string_view name) {
  std::string shown;
  if (name.size() > cell_name_width) {
    shown.append(name.substr(0, 7)).append("~").append(name.substr(name.size() - 4));
  } else {
    shown.assign(name);
  }
  for (char& c : shown) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code > 0x7E) c = '?';
  }
  return shown;
}

bool name_before(std::string_view first, std::string_view second) {
  const std::size_t common = std::min(first.size(), second.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char a = upper(static_cast<unsigned char>(first[i]));
    const unsigned char b = upper(static_cast<unsigned char>(second[i]));
    if (a != b) return a < b;
  }
  if (first.size() != second.size()) return first.size() < second.size();
  // Equal but for the case of letters: the bytes themselves decide, so the order is total.
  return std::lexicographical_compare(
      first.begin(), first.end(), second.begin(), second.end(),
      [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
}

void sort(std::vector<std::string>& list1) {
  std::sort(list1.begin(), list1.end(),
            [](const std::string& a, const std::string& b) { return name_before(a, b); });
}

std::vector<std::string> DirectoryListing::names(std::string_view pattern) {
  std::vector<std::string> found;
  DIR* folder = ::opendir(directory_.c_str());
  if (folder == nullptr) return found;
  const int fd = ::dirfd(folder);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      // A folder that fails half-way is one that cannot be read: no match.
      if (errno != 0) found.clear();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    if (!pattern_matches(pattern, name) || !listed_type(fd, *entry)) continue;
    found.emplace_back(name);
  }
  ::closedir(folder);
  return found;
}

std::filesystem::path DirectoryListing::path_of(const std::string& name) {
  return directory_ == "." ? std::filesystem::path(name) : directory_ / name;
}

void displayscreen(console::Screen& screen, int window_height, int fn_across, int screen_total,
                   int page_start, int count, const std::vector<std::string>& list1) {
  (void)window_height;  // the page's rows follow from screen_total and fn_across
  for (int k = 0; k < screen_total && page_start + k < count; ++k) {
    screen.gotoxy((k % fn_across) * cell_width + 1, k / fn_across + 1);
    screen.cprintf("%s", shown_name(list1[static_cast<std::size_t>(page_start + k)]).c_str());
  }
}

void highlight(console::Screen& screen, int page_start, int fn_number, int fn_across,
               unsigned char attr, const std::vector<std::string>& list1, int on_off) {
  const int row = fn_number / fn_across;
  const int column = fn_number % fn_across;
  if (on_off == 1) attr = static_cast<unsigned char>(~attr & 0x77);
  screen.gotoxy(column * cell_width + 1, row + 1);
  screen.textattr(attr);
  screen.cputs(blank_cell);
  screen.cprintf("%s", shown_name(list1[static_cast<std::size_t>(page_start + fn_number)]).c_str());
}

int displayfiles(Kit& kit, const std::vector<std::string>& list1) {
  console::Screen& screen = kit.screen();
  const int count = static_cast<int>(list1.size());
  int page_start = 0;
  int fn_number = 0;
  console::text_info win_info{};
  screen.gettextinfo(&win_info);
  const Page geometry = page_of(win_info);
  const unsigned char attr = win_info.attribute;

  const auto mark = [&](int on_off) {
    highlight(screen, page_start, fn_number, geometry.fn_across, attr, list1, on_off);
  };
  const auto move_to = [&](int cell) {
    mark(0);
    fn_number = cell;
    mark(1);
  };
  // A scroll by whole rows: the page is drawn again and `cell` of it highlighted.
  const auto scroll_to = [&](int page, int cell) {
    page_start = page;
    fn_number = cell;
    screen.textattr(attr);
    screen.clrscr();
    displayscreen(screen, geometry.window_height, geometry.fn_across, geometry.screen_total,
                  page_start, count, list1);
    mark(1);
  };

  scroll_to(0, 0);
  for (int code = kit.keyboard().getch(); code != enter; code = kit.keyboard().getch()) {
    const int a = geometry.fn_across;
    const int t = geometry.screen_total;
    const int p = page_start;
    const int f = fn_number;
    switch (code) {
      case console::scan::UP:
        if (f >= a) {
          move_to(f - a);
        } else if (p >= a) {
          scroll_to(p - a, f);
        }
        break;
      case console::scan::DOWN:
        // Into an empty cell of the last row: its first cell, which always holds a name.
        if (f < t - a && f < count - a) {
          move_to(p + f + a >= count ? t - a : f + a);
        } else if (f >= t - a && p + t < count) {
          scroll_to(p + a, p + a + f >= count ? t - a : f);
        }
        break;
      case console::scan::LEFT:
        if (f > 0) {
          move_to(f - 1);
        } else if (p > 0) {
          scroll_to(p - a, a - 1);
        }
        break;
      case console::scan::RIGHT:
        if (f < t - 1) {
          move_to(p + f + 1 >= count ? count - p - 1 : f + 1);
        } else if (p + t < count) {
          scroll_to(p + a, t - a);
        }
        break;
      default: break;  // every other code, Escape included, changes nothing
    }
  }
  screen.textattr(attr);
  return page_start + fn_number;
}

std::optional<std::string> pickfile(Kit& kit, Listing& listing, std::string_view filespec) {
  std::vector<std::string> list1 = listing.names(filespec);
  if (list1.empty()) {
    const std::string pattern(filespec);
    kit.screen().cprintf("\n\rNo  %s   files on the disk", pattern.c_str());
    return std::nullopt;
  }
  sort(list1);
  const int chosen = displayfiles(kit, list1);
  return std::move(list1[static_cast<std::size_t>(chosen)]);
}

}  // namespace velnor::ui
