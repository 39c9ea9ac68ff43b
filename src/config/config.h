// The run's configuration: detector size, input flavour, STD date order, the strings that name
// the kinds of measurement, the daily-file naming and the site longitude. Filled once from the
// configuration file by LoadConfig, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int CONFIG_TEXT_SIZE = 64;  // every text field: 63 characters and a NUL
// The "ignore names" patterns, each ended by a NUL: as long as the longest value a line holds.
inline constexpr int CONFIG_PATTERNS_SIZE = 1024;
// "file identity" values: an input file is known by its size, modification and change times and
// file number, or (for file systems that do not keep file numbers or change times) by its size
// and modification time only.
inline constexpr std::int32_t CONFIG_IDENTITY_FULL = 0;
inline constexpr std::int32_t CONFIG_IDENTITY_SIZE_AND_MTIME = 1;

// The defaults and limits of the watch's times: "watch quiet period" from 0 to an hour, "watch
// poll interval" from a tenth of a second to a day, both in seconds in the file.
inline constexpr std::int32_t CONFIG_WATCH_QUIET_MS = 5000;
inline constexpr std::int32_t CONFIG_WATCH_QUIET_MAX_MS = 3600 * 1000;
inline constexpr std::int32_t CONFIG_WATCH_POLL_MS = 10000;
inline constexpr std::int32_t CONFIG_WATCH_POLL_MIN_MS = 100;
inline constexpr std::int32_t CONFIG_WATCH_POLL_MAX_MS = 86400 * 1000;

// Seconds written as a decimal number ("5", "0.5"), in milliseconds, when the whole of `text`
// is such a number from `minMs` to `maxMs`; else nothing. Blanks around it are allowed.
[[nodiscard]] bool ParseWatchSeconds(const char* text, std::int32_t minMs, std::int32_t maxMs,
                                     std::int32_t& ms);

struct ConverterConfig {
  std::int32_t detectorSize = 2048;  // spectrum values per measurement
  std::int32_t stdFormat = 0;        // 1: MFC STD input, 0: MFC binary input
  std::int32_t dayIndex = 2;         // places of day, month and year among the three
  std::int32_t monthIndex = 1;       //   numbers of an STD date line, 0-based
  std::int32_t yearIndex = 0;
  char spectrumText[CONFIG_TEXT_SIZE] = {};     // measurement name of a spectrum
  char offsetText[CONFIG_TEXT_SIZE] = {};       // of an offset measurement
  char darkText[CONFIG_TEXT_SIZE] = {};         // of a dark-current measurement
  char lampText[CONFIG_TEXT_SIZE] = {};         // of a lamp measurement
  char outputPrefix[CONFIG_TEXT_SIZE] = {};     // daily file name: prefix before "_YYYYMMDD"
  char outputExtension[CONFIG_TEXT_SIZE] = {};  // daily file name: extension after the "."
  float longitude = 0.0f;                       // site longitude, degrees, east positive
  std::int32_t skipConverted = 0;  // 1: an entry already counted in its daily file is not added
  // "ignore names": shell patterns, each ended by a NUL and the list by an empty one; an entry
  // whose own name one of them matches is not walked
  char ignoreNames[CONFIG_PATTERNS_SIZE] = {};
  // "file identity": how a skip-converted run knows an input file it converted before
  std::int32_t fileIdentity = CONFIG_IDENTITY_FULL;
  // "watch quiet period": a watch converts a file changed without a close once its size and
  // modification time have held this long, in milliseconds
  std::int32_t watchQuietMs = CONFIG_WATCH_QUIET_MS;
  // "watch poll interval": how often a watch without file events looks at every file, ms
  std::int32_t watchPollMs = CONFIG_WATCH_POLL_MS;
};

// Sets every field of `config` to its default, then reads the configuration file `path` (text
// mode, key=value lines; keys ignore letter case). Prints "[Tarvik] Can't open %s configuration
// file\n" when the file is not a readable regular file or a read of it fails before its end,
// the date-format line when the date format names one or two fields or a place beyond the third
// number, the longitude line when the longitude is not a finite number of at most 360 degrees,
// and the names-to-ignore line when an "ignore names" value is longer than a line read (its
// patterns would be cut; "<path>:<line>: ..." on standard error names the line). On standard
// error, "<path>:<line>: ..." names each line that does not do what it seems to (an unknown
// key, a format value other than "std" or "bin", characters after a number, a line without a
// key, a value cut at an apostrophe, an "ignore names" pattern that is empty or can match no
// name walked), changing nothing of its effect. When the file cannot be opened or
// read, "<program>: cannot open <path>: <the system's reason>" follows on standard error.
// Returns 0 when the configuration is usable, 1 otherwise (the fields then hold what the file
// set).
[[nodiscard]] int LoadConfig(const std::string& path, ConverterConfig& config);

// True when `name`, an entry's own name (no directory part), matches one of the "ignore names"
// patterns of `config`: a shell pattern as the platform matches names (with letter case on
// POSIX systems, without on Windows).
[[nodiscard]] bool IgnoresName(const ConverterConfig& config, const char* name);
