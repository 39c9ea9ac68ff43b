#include "config/config.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ascii_case.h"
#include "platform/files.h"
#include "platform/name_pattern.h"
#include "platform/system_reason.h"
#include "platform/text_file.h"

using brisel::EqualsIgnoringCase;
using brisel::FoldCase;
using brisel::NameMatchesPattern;
using brisel::PathKind;
using brisel::PrintOperatorNote;
using brisel::QueryPath;
using brisel::StartsWithIgnoringCase;
using brisel::SystemReasonText;
using brisel::TEXT_LINE_BUFFER;
using brisel::TextReader;

namespace {

// Copies a value into a text field, cut to the field's 63 characters.
void CopyText(char (&field)[CONFIG_TEXT_SIZE], const char* value) {
  // The count is not needed: a longer value is cut, as the field's size says.
  [[maybe_unused]] const int length = std::snprintf(field, sizeof field, "%s", value);
}

// Stores the ";"-separated patterns of `value`, each ended by a NUL, the list by an empty one;
// empty patterns, which match no name, are left out.
void SetIgnoreNames(char (&patterns)[CONFIG_PATTERNS_SIZE], std::string_view value) {
  std::size_t used = 0;
  while (!value.empty()) {
    const std::size_t end = std::min(value.find(';'), value.size());
    if (end > 0) {
      // A line's value is shorter than the field, separators and the two NULs included.
      assert(used + end + 2 <= sizeof patterns);
      std::memcpy(patterns + used, value.data(), end);
      used += end;
      patterns[used++] = '\0';
    }
    value.remove_prefix(std::min(end + 1, value.size()));
  }
  patterns[used] = '\0';
}

struct DateFormatScan {
  int runCount = 0;  // runs of equal characters met so far; 3 names all three numbers
};

// Reads a date-format value: each run of one character is one number of the date line, in
// order; Y, M and D (either case) name the year, month and day. The first character that is
// none of these ends the value.
void ApplyDateFormat(const char* value, ConverterConfig& config, DateFormatScan& scan) {
  scan.runCount = 0;
  char previous = '\0';
  bool hasPrevious = false;
  for (const char* c = value; *c != '\0'; ++c) {
    if (hasPrevious && *c == previous) {
      continue;
    }
    switch (FoldCase(*c)) {
      case 'y':
        config.yearIndex = scan.runCount;
        break;
      case 'm':
        config.monthIndex = scan.runCount;
        break;
      case 'd':
        config.dayIndex = scan.runCount;
        break;
      default:
        return;
    }
    ++scan.runCount;
    previous = *c;
    hasPrevious = true;
  }
}

// Splits a line as "%[^'=']=%[^'\r\n']" does, with two sound readings of what that scan leaves
// unset: a line without a key before an "=" gives no key (false), and an "=" followed by no
// value character gives the empty value.
bool SplitKeyLine(const char* line, char (&key)[TEXT_LINE_BUFFER],
                  char (&value)[TEXT_LINE_BUFFER]) {
  int keyEnd = 0;
  if (std::sscanf(line, "%1023[^'=']%n", key, &keyEnd) != 1 || line[keyEnd] != '=') {
    return false;
  }
  value[0] = '\0';
  if (std::sscanf(line + keyEnd + 1, "%1023[^'\r\n']", value) != 1) {
    value[0] = '\0';
  }
  return true;
}

void ApplyKey(const char* key, const char* value, ConverterConfig& config, DateFormatScan& scan) {
  if (EqualsIgnoringCase(key, "date format")) {
    ApplyDateFormat(value, config, scan);
  } else if (EqualsIgnoringCase(key, "detector size")) {
    config.detectorSize = std::atoi(value);
  } else if (StartsWithIgnoringCase(key, "mfc format")) {
    config.stdFormat = EqualsIgnoringCase(value, "std") ? 1 : 0;
  } else if (EqualsIgnoringCase(key, "spectrum")) {
    CopyText(config.spectrumText, value);
  } else if (EqualsIgnoringCase(key, "offset")) {
    CopyText(config.offsetText, value);
  } else if (EqualsIgnoringCase(key, "dark")) {
    CopyText(config.darkText, value);
  } else if (EqualsIgnoringCase(key, "lamp")) {
    CopyText(config.lampText, value);
  } else if (EqualsIgnoringCase(key, "output prefix")) {
    CopyText(config.outputPrefix, value);
  } else if (EqualsIgnoringCase(key, "output extension")) {
    CopyText(config.outputExtension, value);
  } else if (StartsWithIgnoringCase(key, "longitude")) {
    config.longitude = static_cast<float>(std::atof(value));
  } else if (EqualsIgnoringCase(key, "skip converted")) {
    config.skipConverted = EqualsIgnoringCase(value, "yes") || EqualsIgnoringCase(value, "1");
  } else if (EqualsIgnoringCase(key, "ignore names")) {
    SetIgnoreNames(config.ignoreNames, value);
  } else if (EqualsIgnoringCase(key, "file identity")) {
    config.fileIdentity = EqualsIgnoringCase(value, "size and mtime")
                              ? CONFIG_IDENTITY_SIZE_AND_MTIME
                              : CONFIG_IDENTITY_FULL;
  } else if (EqualsIgnoringCase(key, "watch quiet period")) {
    // A value that is no such number keeps the one before (warned about below).
    [[maybe_unused]] const bool taken =
        ParseWatchSeconds(value, 0, CONFIG_WATCH_QUIET_MAX_MS, config.watchQuietMs);
  } else if (EqualsIgnoringCase(key, "watch poll interval")) {
    [[maybe_unused]] const bool taken = ParseWatchSeconds(
        value, CONFIG_WATCH_POLL_MIN_MS, CONFIG_WATCH_POLL_MAX_MS, config.watchPollMs);
  }
}

// The keys a line can name, matched as ApplyKey matches them; a line whose key is none of these
// does nothing.
struct KnownKey {
  const char* name;
  bool prefix;  // the key only has to begin with the name
};
constexpr KnownKey kKnownKeys[] = {{"date format", false},
                                   {"detector size", false},
                                   {"mfc format", true},
                                   {"spectrum", false},
                                   {"offset", false},
                                   {"dark", false},
                                   {"lamp", false},
                                   {"output prefix", false},
                                   {"output extension", false},
                                   {"longitude", true},
                                   {"skip converted", false},
                                   {"ignore names", false},
                                   {"file identity", false},
                                   {"watch quiet period", false},
                                   {"watch poll interval", false}};

bool IsKnownKey(const char* key) {
  for (const KnownKey& known : kKnownKeys) {
    if (known.prefix ? StartsWithIgnoringCase(key, known.name)
                     : EqualsIgnoringCase(key, known.name)) {
      return true;
    }
  }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

bool IsBlankLine(const char* line) { return line[std::strspn(line, " \t\r\n")] == '\0'; }

// Whether a value that reached the end of one piece of a long line goes on in the next piece,
// which begins with `next`: a value ends at an apostrophe, a CR, a line end or a NUL.
bool ValueGoesOn(char next) { return next != '\'' && next != '\r' && next != '\n' && next != '\0'; }

// Where a warning points: the configuration file and its physical line (1-based).
struct LinePlace {
  const std::string& path;
  int number;
};

// The warnings below tell the operator of lines that do not do what they seem to; they change
// nothing of what the line does.
void Warn(const LinePlace& place, const std::string& text) {
  PrintOperatorNote(place.path + ":" + std::to_string(place.number) + ": " + text);
}

void WarnAboutLineWithoutKey(const LinePlace& place, const char* line) {
  if (IsBlankLine(line)) {
    return;
  }
  const char* equals = std::strchr(line, '=');
  if (equals == nullptr) {
    Warn(place, "line without \"=\" ignored");
  } else if (equals == line) {
    Warn(place, "line ignored: no key before \"=\"");
  } else {
    Warn(place, "line ignored: a key cannot hold an apostrophe");
  }
}

void WarnAboutUnknownKey(const LinePlace& place, const char* key, const char* value) {
  std::string text = "unknown key \"" + std::string(key) + "\" ignored";
  const std::string trimmed = TrimBlanks(key);
  if (IsKnownKey(trimmed.c_str())) {
    text += "; nothing is trimmed around keys: write \"" + trimmed + "=" + TrimBlanks(value) + "\"";
  }
  Warn(place, text);
}

void WarnAboutFormat(const LinePlace& place, const char* key, const char* value) {
  if (EqualsIgnoringCase(value, "std") || EqualsIgnoringCase(value, "bin")) {
    return;
  }
  std::string text = "\"" + std::string(key) + "\" value \"" + value +
                     "\" selects the binary reader; only \"std\" selects STD";
  const std::string trimmed = TrimBlanks(value);
  if (EqualsIgnoringCase(trimmed, "std") || EqualsIgnoringCase(trimmed, "bin")) {
    text += ": write \"" + TrimBlanks(key) + "=" + trimmed + "\"";
  }
  Warn(place, text);
}

// A number value read as the C library reads it: `end` is where its scan stopped.
void WarnAboutNumber(const LinePlace& place, const char* key, const char* value, const char* end,
                     const std::string& taken) {
  const std::string quoted = "\"" + std::string(key) + "\" value \"" + value + "\"";
  if (end == value) {
    Warn(place, quoted + " holds no number: read as " + taken);
  } else if (!TrimBlanks(end).empty()) {
    Warn(place, quoted + " is read as " + taken + "; what follows the number is ignored");
  }
}

// An "ignore names" value: each pattern that is empty or can match no name the walk would take.
void WarnAboutIgnoreNames(const LinePlace& place, std::string_view value) {
  if (value.empty()) {
    Warn(place, "\"ignore names\" holds no pattern: no name is ignored");
    return;
  }
  const std::string quoted = "\"ignore names\" value \"" + std::string(value) + "\"";
  bool warnedEmpty = false;
  while (true) {
    const std::size_t end = std::min(value.find(';'), value.size());
    const std::string pattern(value.substr(0, end));
    const std::string named = "\"ignore names\" pattern \"" + pattern + "\"";
    if (pattern.empty()) {
      if (!warnedEmpty) {
        Warn(place, quoted + " holds an empty pattern, which matches no name");
      }
      warnedEmpty = true;
    } else if (pattern.find('/') != std::string::npos) {
      Warn(place, named +
                      " can match no name: patterns are matched against an entry's own "
                      "name, which holds no \"/\"");
    } else if (pattern.front() == '.') {
      Warn(place, named + " can match no name: names beginning with \".\" are skipped anyway");
    } else if (pattern != TrimBlanks(pattern)) {
      Warn(place, named + " begins or ends with a blank; nothing is trimmed: write \"" +
                      TrimBlanks(pattern) + "\"");
    }
    if (end == value.size()) {
      return;
    }
    value.remove_prefix(end + 1);
  }
}

void WarnAboutKeyLine(const LinePlace& place, const char* key, const char* value,
                      const ConverterConfig& config) {
  if (!IsKnownKey(key)) {
    WarnAboutUnknownKey(place, key, value);
  } else if (EqualsIgnoringCase(key, "ignore names")) {
    WarnAboutIgnoreNames(place, value);
  } else if (StartsWithIgnoringCase(key, "mfc format")) {
    WarnAboutFormat(place, key, value);
  } else if (EqualsIgnoringCase(key, "file identity")) {
    if (!EqualsIgnoringCase(value, "full") && !EqualsIgnoringCase(value, "size and mtime")) {
      Warn(place, "\"file identity\" value \"" + std::string(value) +
                      "\" is neither \"full\" nor \"size and mtime\": taken as \"full\"");
    }
  } else if (EqualsIgnoringCase(key, "watch quiet period") ||
             EqualsIgnoringCase(key, "watch poll interval")) {
    const bool quiet = EqualsIgnoringCase(key, "watch quiet period");
    std::int32_t ms = 0;
    if (!(quiet
              ? ParseWatchSeconds(value, 0, CONFIG_WATCH_QUIET_MAX_MS, ms)
              : ParseWatchSeconds(value, CONFIG_WATCH_POLL_MIN_MS, CONFIG_WATCH_POLL_MAX_MS, ms))) {
      Warn(place, "\"" + std::string(key) + "\" value \"" + value + "\" is not a number of " +
                      (quiet ? "seconds from 0 to 3600" : "seconds from 0.1 to 86400") + ": " +
                      std::to_string(quiet ? config.watchQuietMs : config.watchPollMs) +
                      " ms kept");
    }
  } else if (EqualsIgnoringCase(key, "detector size")) {
    char* end = nullptr;
    // Only where the scan stops is wanted; the value itself is the one atoi gave.
    [[maybe_unused]] const long number = std::strtol(value, &end, 10);
    WarnAboutNumber(place, key, value, end, std::to_string(config.detectorSize));
  } else if (StartsWithIgnoringCase(key, "longitude")) {
    char* end = nullptr;
    // As above: the value is the one atof gave.
    [[maybe_unused]] const double number = std::strtod(value, &end);
    char taken[32];
    // A %g text of a float fits in 32 bytes, so the count is not needed.
    [[maybe_unused]] const int length =
        std::snprintf(taken, sizeof taken, "%g", static_cast<double>(config.longitude));
    WarnAboutNumber(place, key, value, end, taken);
  }
}

// After the message of a configuration file that cannot be opened or read: the file and why,
// on standard error. `error`: the errno value of the failure.
void TellWhyUnreadable(const char* what, const std::string& path, int error) {
  const PathKind kind = QueryPath(path);
  if (kind == PathKind::kDirectory || kind == PathKind::kOther) {
    PrintOperatorNote(std::string(what) + " " + path + ": not a regular file");
    return;
  }
  PrintOperatorNote(std::string(what) + " " + path + ": " + SystemReasonText(error));
}

bool DateFormatIsUsable(const ConverterConfig& config, const DateFormatScan& scan) {
  if (scan.runCount == 1 || scan.runCount == 2) {
    return false;
  }
  return config.dayIndex < 3 && config.monthIndex < 3 && config.yearIndex < 3;
}

// What the reading of a configuration file keeps from line to line. A line longer than a line
// read comes in pieces; each piece is read as a line of its own, while warnings count the lines
// of the file.
struct LoadState {
  DateFormatScan scan;
  int lineNumber = 0;
  bool lineStarts = true;    // the next piece begins a line of the file
  int ignoreNamesLine = 0;   // the last "ignore names" line so far
  int ignoreNamesCut = 0;    // an "ignore names" line whose value the piece limit cut
  int ignoreNamesAtEnd = 0;  // an "ignore names" line whose value reaches its piece's end
};

// After the key line `key`=`value` (the piece `piece` of line `place`): the warnings and the
// state that only "ignore names" lines have.
void NoteIgnoreNamesLine(const LinePlace& place, std::string_view piece, const char* key,
                         const char* value, LoadState& state) {
  if (!state.lineStarts && std::strlen(key) + 1 + std::strlen(value) == piece.size()) {
    state.ignoreNamesAtEnd = place.number;  // the next piece tells whether the value goes on
  }
  if (state.ignoreNamesLine != 0) {
    Warn(place, "\"ignore names\" replaces the patterns of line " +
                    std::to_string(state.ignoreNamesLine) +
                    "; give every pattern on one line, separated by \";\"");
  }
  state.ignoreNamesLine = place.number;
}

// Reads one piece of a line of the file `path` into `config`. A piece is taken with its length,
// so a NUL in it neither ends the line early nor hides the line end after it.
void ReadPiece(const std::string& path, std::string_view piece, ConverterConfig& config,
               LoadState& state) {
  if (state.lineStarts) {
    ++state.lineNumber;
  }
  const LinePlace place{path, state.lineNumber};
  const bool continued = !state.lineStarts;
  state.lineStarts = piece.back() == '\n';
  if (continued && state.ignoreNamesAtEnd != 0 && ValueGoesOn(piece.front())) {
    state.ignoreNamesCut = state.ignoreNamesAtEnd;
    PrintOperatorNote(path + ":" + std::to_string(state.ignoreNamesCut) +
                      ": \"ignore names\" value longer than a line read (1022 characters): "
                      "its patterns would be cut; give fewer of them");
  }
  state.ignoreNamesAtEnd = 0;
  char line[TEXT_LINE_BUFFER];
  char key[TEXT_LINE_BUFFER];
  char value[TEXT_LINE_BUFFER];
  assert(piece.size() < sizeof line);
  std::memcpy(line, piece.data(), piece.size());
  line[piece.size()] = '\0';
  if (piece.find('\0') != std::string_view::npos) {
    Warn(place, "the line holds a NUL byte; what follows it on the line is ignored");
  }
  if (continued && !IsBlankLine(line)) {
    Warn(place, "a piece of a line longer than 1022 characters is read as a line of its own");
  }
  if (!SplitKeyLine(line, key, value)) {
    WarnAboutLineWithoutKey(place, line);
    return;
  }
  ApplyKey(key, value, config, state.scan);
  WarnAboutKeyLine(place, key, value, config);
  if (line[std::strlen(key) + 1 + std::strlen(value)] == '\'') {
    Warn(place, "\"" + std::string(key) + "\" value ends at the apostrophe: \"" + value +
                    "\" is taken, the rest of the line ignored");
  }
  if (EqualsIgnoringCase(key, "ignore names")) {
    NoteIgnoreNamesLine(place, piece, key, value, state);
  }
}

}  // namespace

int LoadConfig(const std::string& path, ConverterConfig& config) {
  config = ConverterConfig{};
  TextReader file;
  if (file.Open(path) != 0) {
    const int error = errno;
    std::printf("[Tarvik] Can't open %s configuration file\n", path.c_str());
    TellWhyUnreadable("cannot open", path, error);
    return 1;
  }
  LoadState state;
  std::string_view piece;
  while (file.NextLine(piece)) {
    ReadPiece(path, piece, config, state);
  }
  // A read that failed is not the end of the file: what was read may lack the lines that
  // matter, so the run does not go on with half a configuration.
  if (file.Error() != 0) {
    std::printf("[Tarvik] Can't open %s configuration file\n", path.c_str());
    TellWhyUnreadable("cannot read", path, file.Error());
    return 1;
  }
  // A cut pattern matches other names than the one written ("*.tmp" cut after "*" matches
  // every name): the configuration is refused rather than taken with it.
  if (state.ignoreNamesCut != 0) {
    std::puts("[Tarvik] the names to ignore specified in the configuration file are not correct");
    return 1;
  }
  if (!DateFormatIsUsable(config, state.scan)) {
    std::puts("[Tarvik] the format of the date specified in the configuration file is not correct");
    return 1;
  }
  if (!std::isfinite(config.longitude) || std::fabs(config.longitude) > 360.0f) {
    std::puts("[Tarvik] the longitude specified in the configuration file is not correct");
    return 1;
  }
  return 0;
}

bool IgnoresName(const ConverterConfig& config, const char* name) {
  for (const char* pattern = config.ignoreNames; *pattern != '\0';
       pattern += std::strlen(pattern) + 1) {
    if (NameMatchesPattern(pattern, name)) {
      return true;
    }
  }
  return false;
}

bool ParseWatchSeconds(const char* text, std::int32_t minMs, std::int32_t maxMs, std::int32_t& ms) {
  const char* start = text + std::strspn(text, " \t");
  if (*start == '\0' || *start == '-' || *start == '+') {
    return false;
  }
  char* end = nullptr;
  const double seconds = std::strtod(start, &end);
  if (end == start || end[std::strspn(end, " \t")] != '\0' || !std::isfinite(seconds)) {
    return false;
  }
  const double milliseconds = std::round(seconds * 1000.0);
  if (milliseconds < minMs || milliseconds > maxMs) {
    return false;
  }
  ms = static_cast<std::int32_t>(milliseconds);
  return true;
}
