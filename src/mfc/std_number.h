// Number scans of STD spectrum lines: the result of the C library's "%f" scan of a line,
// computed directly for the forms instruments write (digits with an optional sign and
// fraction), and by the C library itself for every other form.
#pragma once

#include <string_view>

namespace brisel {

// Scans `line` as sscanf(line, "%f", &value) scans the same text as a C string (the text ends
// at its first NUL, if any). Returns true when a number was stored into `value`; false leaves
// `value` as it was.
[[nodiscard]] bool ScanFloat(std::string_view line, float& value);

}  // namespace brisel
