// Number scans of the binary header's date and time texts ("05.03.17", "10:59:30"): the result
// of the C library's "%d.%d.%d" and "%d:%d:%d" scans, computed directly. The C library sets up
// a stream for every scan, which cost a third of the reader's instructions.
#pragma once

#include <cstddef>

namespace brisel {

// Scans the text `text` (its `size` bytes, or up to its first NUL) as sscanf(text,
// "%d<separator>%d<separator>%d", &first, &second, &third) scans it in the C locale: each
// number after optional white space and an optional sign, the separator right after the number
// before it; the scan stops at the first thing that does not fit, and a number not reached
// keeps its value. A number beyond 64 bits is clamped as a 64-bit strtol clamps it, then cut
// to an int, on every platform. `separator` is neither white space nor '%'. Returns what sscanf
// returns: how many numbers were stored, or -1 when the text ends before the first number begins.
[[nodiscard]] int ScanThreeNumbers(const char* text, std::size_t size, char separator, int& first,
                                   int& second, int& third);

}  // namespace brisel
