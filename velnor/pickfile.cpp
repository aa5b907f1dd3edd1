#include "velnor/pickfile.h"

namespace velnor::ui {

std::vector<std::string> DirectoryListing::names(std::string_view) { return {}; }

std::optional<std::string> pickfile(Kit&, Listing&, std::string_view) { return std::nullopt; }

}  // namespace velnor::ui
