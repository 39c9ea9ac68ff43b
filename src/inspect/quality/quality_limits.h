// The limits of the quality flags from a file (--quality-limits FILE): key=value lines, one
// limit a line, every key with its default (QualityLimits). A limits file is strict, as flags
// that silently kept a default would mislead: a line that cannot be used stops the mode.
#pragma once

#include <string>
#include <string_view>

#include "inspect/quality/quality_flags.h"

namespace brisel {

// Reads the limits file text `text`, named `name` in messages, over `limits` (the defaults, or
// what an earlier file set): blank lines and lines beginning with '#' or ';' skipped, every other
// line "key=value", key and value trimmed of blanks, keys ignoring the case of ASCII letters. A
// line without "=", an unknown key, a value that is not what the key takes, and a key given
// twice each print "Brisel_Inspect: <name>:<line>: ...\n" on standard error. Returns 0, or 2
// when any line could not be used.
[[nodiscard]] int ParseQualityLimits(std::string_view text, const std::string& name,
                                     QualityLimits& limits);

// ParseQualityLimits of the file `path`. Returns 0, or 2 after a message (a file that cannot be
// read says so).
[[nodiscard]] int LoadQualityLimits(const std::string& path, QualityLimits& limits);

}  // namespace brisel
