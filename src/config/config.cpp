#include "config/config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text_file.h"

namespace {

// Letter case of ASCII letters only: configuration files are compared byte for byte otherwise.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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
  std::snprintf(field, sizeof field, "%s", value);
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
  while (ReadTextLine(file.get(), line)) {
    if (SplitKeyLine(line, key, value)) {
      ApplyKey(key, value, config, scan);
    }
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
