// Output files a program writes from scratch (a plot, a picture): created or replaced, written
// whole, closed, with the system's reason when any step fails.
#pragma once

#include <string>
#include <string_view>

namespace brisel {

// Writes `bytes` to `path`, creating the file (with the default permissions) or replacing the
// content of an existing one. Returns 0 on success; on failure 1, with the errno value that
// tells why in `error`.
int WriteWholeFile(const std::string& path, std::string_view bytes, int& error);

}  // namespace brisel
