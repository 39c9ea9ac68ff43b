#include "config/config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/ascii_case.h"
#include "platform/system_reason.h"
#include "platform/text_file.h"

using brisel::FileHandle;
using brisel::FoldCase;
using brisel::OpenTextFile;
using brisel::PrintOperatorNote;
using brisel::ReadTextLine;
using brisel::TEXT_LINE_BUFFER;

namespace {

bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (*text == '\0' || FoldCase(*text) != FoldCase(*prefix)) {
      return false;
    }
  }
  return true;
}

bool EqualsIgnoringCase(const char* text, const char* other) {
  return StartsWithIgnoringCase(text, other) && std::strlen(text) == std::strlen(other);
}

// Copies a value into a text field, cut to the field's 63 characters.
void CopyText(char (&field)[CONFIG_TEXT_SIZE], const char* value) {
  // The count is not needed: a longer value is cut, as the field's size says.
  [[maybe_unused]] const int length = std::snprintf(field, sizeof field, "%s", value);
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
  }
}

// The keys a line can name, matched as ApplyKey matches them; a line whose key is none of these
// does nothing.
struct KnownKey {
  const char* name;
  bool prefix;  // the key only has to begin with the name
};
constexpr KnownKey kKnownKeys[] = {
    {"date format", false}, {"detector size", false}, {"mfc format", true},
    {"spectrum", false},    {"offset", false},        {"dark", false},
    {"lamp", false},        {"output prefix", false}, {"output extension", false},
    {"longitude", true},    {"skip converted", false}};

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
  if (EqualsIgnoringCase(trimmed.c_str(), "std") || EqualsIgnoringCase(trimmed.c_str(), "bin")) {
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

void WarnAboutKeyLine(const LinePlace& place, const char* key, const char* value,
                      const ConverterConfig& config) {
  if (!IsKnownKey(key)) {
    WarnAboutUnknownKey(place, key, value);
  } else if (StartsWithIgnoringCase(key, "mfc format")) {
    WarnAboutFormat(place, key, value);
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

bool DateFormatIsUsable(const ConverterConfig& config, const DateFormatScan& scan) {
  if (scan.runCount == 1 || scan.runCount == 2) {
    return false;
  }
  return config.dayIndex < 3 && config.monthIndex < 3 && config.yearIndex < 3;
}

}  // namespace

int LoadConfig(const std::string& path, ConverterConfig& config) {
  config = ConverterConfig{};
  FileHandle file = OpenTextFile(path);
  if (!file) {
    std::printf("[Tarvik] Can't open %s configuration file\n", path.c_str());
    return 1;
  }
  DateFormatScan scan;
  char line[TEXT_LINE_BUFFER];
  char key[TEXT_LINE_BUFFER];
  char value[TEXT_LINE_BUFFER];
  // A line longer than a line read comes in pieces; each piece is read as a line of its own,
  // while warnings count the lines of the file.
  int lineNumber = 0;
  bool lineStarts = true;
  while (ReadTextLine(file.get(), line)) {
    if (lineStarts) {
      ++lineNumber;
    }
    const LinePlace place{path, lineNumber};
    const bool continued = !lineStarts;
    lineStarts = std::strchr(line, '\n') != nullptr;
    if (continued && !IsBlankLine(line)) {
      Warn(place, "a piece of a line longer than 1022 characters is read as a line of its own");
    }
    if (SplitKeyLine(line, key, value)) {
      ApplyKey(key, value, config, scan);
      WarnAboutKeyLine(place, key, value, config);
    } else {
      WarnAboutLineWithoutKey(place, line);
    }
  }
  // A read that failed is not the end of the file: what was read may lack the lines that
  // matter, so the run does not go on with half a configuration.
  if (std::ferror(file.get()) != 0) {
    std::printf("[Tarvik] Can't open %s configuration file\n", path.c_str());
    return 1;
  }
  file.reset();
  if (!DateFormatIsUsable(config, scan)) {
    std::puts("[Tarvik] the format of the date specified in the configuration file is not correct");
    return 1;
  }
  if (!std::isfinite(config.longitude) || std::fabs(config.longitude) > 360.0f) {
    std::puts("[Tarvik] the longitude specified in the configuration file is not correct");
    return 1;
  }
  return 0;
}
