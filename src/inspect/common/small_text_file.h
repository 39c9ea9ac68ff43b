// The small text files the inspector reads whole: a metadata file, a wavelength calibration,
// quality limits. Each is read at once under a size bound and taken line by line, blanks
// trimmed, lines beginning with '#' or ';' skipped, numbers read only when they fill the text.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace brisel {

// A text file read whole is never larger than this.
inline constexpr std::int64_t kLargestTextFile = std::int64_t{64} << 20;

// The whole text file `path`. Returns 0, or 1 with `reason` telling why: the system's reason
// where the failure left one, else this program's own (a directory, a FIFO, a device, a file
// larger than kLargestTextFile).
[[nodiscard]] int ReadSmallTextFile(const std::string& path, std::string& text,
                                    std::string& reason);

// `text` without blanks (space, tab) at either end and without a CR at its end.
[[nodiscard]] inline std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (blank(text.back()) || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// True for a line that holds nothing, or whose first non-blank character is '#' or ';'.
[[nodiscard]] inline bool IsCommentOrBlank(std::string_view line) {
  const std::string_view trimmed = TrimBlanks(line);
  return trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';';
}

// A finite decimal number that fills `text` (blanks around it allowed), as strtod reads it,
// into `value`. Returns false, `value` then unspecified, for anything else.
[[nodiscard]] inline bool ParseWholeNumber(std::string_view text, double& value) {
  const std::string whole(TrimBlanks(text));
  if (whole.empty()) {
    return false;
  }
  char* end = nullptr;
  value = std::strtod(whole.c_str(), &end);
  return end == whole.c_str() + whole.size() && std::isfinite(value);
}

// Calls visit(number, line) for each line of `text`, numbered from 1, without its LF.
template <typename Visit>
void ForEachTextLine(std::string_view text, Visit visit) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    visit(++number, text.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
}

}  // namespace brisel
