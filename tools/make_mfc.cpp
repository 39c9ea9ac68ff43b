// Writes synthetic MFC measurement files, binary or STD: one directory per day, a chosen number of
// files per day, with plausible headers (site, texts, date, times, scans, exposure, position)
// and smooth spectra. Used for the example tree and for benchmark trees. Without the station
// options its output stays byte for byte the same, since tests, benchmarks and examples/binary
// are made from it.
//
// The station options make days that look like a scanning instrument's: the spectra's level
// follows the Sun at the site (the time module's ZEN_SolarPosition), darks and offsets lie at
// their own low levels, absorption lines run across the pixels, and the viewing elevation steps
// through a scan sequence. The usage screen (--help) lists them.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mfc/mfc_binary.h"
#include "platform/files.h"
#include "zen/zen.h"

namespace {

struct Options {
  std::string outputDirectory;
  int days = 2;
  int perDay = 3;
  int pixels = 16;
  bool std = false;    // STD text files instead of binary ones
  bool crlf = false;   // STD lines end with CR LF
  int firstIndex = 0;  // number of the first file, so that several trees can differ
  int year = 2017, month = 5, day = 5;
  // The station options; any of sun, lines and scan makes a station day.
  double latitude = 45.25;   // degrees north, written into every header
  double longitude = 10.5;   // degrees east, written into every header
  bool sun = false;          // the level follows the Sun; measurements while it is up
  bool lines = false;        // absorption lines across the pixels
  std::vector<double> scan;  // viewing elevations, degrees; empty: 2, 4, 8, 15, 30, 90
  bool Station() const { return sun || lines || !scan.empty(); }
};

constexpr const char* kUsage =
    "usage: make_mfc OUTDIR [--days N] [--per-day M] [--pixels P] [--start YYYY-MM-DD]\n"
    "                [--first-index K] [--std [--crlf]]\n"
    "                [--site LAT,LON] [--sun] [--lines] [--scan E1,E2,...] [--station LAT,LON]\n"
    "\n"
    "Writes synthetic MFC measurement files under OUTDIR, one directory per day (YYYYMMDD),\n"
    "M files a day (default: 2 days from 2017-05-05, 3 a day, 16 pixels, binary).\n"
    "\n"
    "  --std              MFC STD text files instead of binary ones (--crlf: CR LF line ends)\n"
    "  --first-index K    number of the first file (M%07d.BIN), so that several trees differ\n"
    "  --site LAT,LON     the site written into every header, degrees north and east\n"
    "                     (default 45.25,10.5); convert with its longitude and read with\n"
    "                     Brisel_Inspect --sza east\n"
    "\n"
    "A station day (any of the next three options): an offset and a dark at their own low\n"
    "levels open and close each day of five files or more, and in between the instrument\n"
    "scans the sky, its viewing elevation stepping through the scan sequence (90 degrees is\n"
    "the zenith, named as such by the converter).\n"
    "  --sun              the spectra's level follows the cosine of the solar zenith angle at\n"
    "                     the site (ZEN_SolarPosition), and the scans run while the Sun stands\n"
    "                     more than 5 degrees above the horizon in the local solar day of the\n"
    "                     directory, the offset and the dark within 70 minutes before and\n"
    "                     after; the recorded times are UTC\n"
    "  --lines            a solar-like structure of absorption lines across the pixels\n"
    "  --scan E1,E2,...   the scan sequence, degrees (default 2,4,8,15,30,90)\n"
    "  --station LAT,LON  all of these at a site: --site LAT,LON --sun --lines\n"
    "  -h, --help         this text\n";

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
}

void NextDay(Options& o) {
  if (++o.day > DaysInMonth(o.year, o.month)) {
    o.day = 1;
    if (++o.month > 12) {
      o.month = 1;
      ++o.year;
    }
  }
}

template <std::size_t N>
void SetText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(std::strlen(text), N));  // no terminator when it fills N
}

// Measurement names an instrument writes: a dark, an offset, then elevation-azimuth scans.
const char* MeasurementName(int index, char (&buffer)[20]) {
  static const int elevations[] = {2, 4, 8, 15, 30, 90};
  switch (index % 8) {
    case 0:
      return "dark";
    case 1:
      return "offset";
    default:
      std::snprintf(buffer, sizeof buffer, "%d.0 180.0", elevations[(index % 8 - 2) % 6]);
      return buffer;
  }
}

int WriteFile(const std::string& path, const MfcBinaryHeader& header,
              const std::vector<float>& spectrum) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return 1;
  }
  const bool written =
      std::fwrite(&header, sizeof header, 1, file) == 1 &&
      std::fwrite(spectrum.data(), sizeof(float), spectrum.size(), file) == spectrum.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}

// The same measurement as an STD text file: pixel range, one value per line with three
// decimals, name, texts, date, times, the keyword lines and the key lines.
int WriteStdFile(const std::string& path, const MfcBinaryHeader& header,
                 const std::vector<float>& spectrum, int year, bool crlf) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return 1;
  }
  const char* end = crlf ? "\r\n" : "\n";
  std::string text;
  text.reserve(spectrum.size() * 12 + 512);
  char line[128];
  const auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    text.append(line).append(end);
  };
  add("%s", "MFC STD spectrum");
  add("%d", 0);
  add("%d", static_cast<int>(spectrum.size()) - 1);
  for (const float value : spectrum) {
    add("%.3f", static_cast<double>(value));
  }
  const auto field = [](const char* bytes, std::size_t size) {
    return std::string(bytes, strnlen(bytes, size));
  };
  add("%s", field(header.measurementName, sizeof header.measurementName).c_str());
  add("%s", field(header.infoText1, sizeof header.infoText1).c_str());
  add("%s", field(header.infoText2, sizeof header.infoText2).c_str());
  int day = 0, month = 0, shortYear = 0;
  std::sscanf(field(header.dateText, sizeof header.dateText).c_str(), "%d.%d.%d", &day, &month,
              &shortYear);
  add("%04d/%02d/%02d", year, month, day);
  add("%s", field(header.startTimeText, sizeof header.startTimeText).c_str());
  add("%s", field(header.endTimeText, sizeof header.endTimeText).c_str());
  add("%s", "Instrument MAX-DOAS");
  add("%s", "Detector CCD");
  add("SCANS %d", header.scans);
  add("INT_TIME %.0f", 1000.0 * header.summedExposureTime / header.scans);
  add("SITE %s", field(header.site, sizeof header.site).c_str());
  add("LONGITUDE %.2f", static_cast<double>(header.longitude));
  add("LATITUDE %.2f", static_cast<double>(header.latitude));
  add("ExposureTime = %.0f", 1000.0 * header.summedExposureTime / header.scans);
  add("NumScans = %d", header.scans);
  add("Temperature = %.1f", -10.0 + header.scans);
  add("FileName = %s", field(header.fileName, sizeof header.fileName).c_str());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}

// The shape of a station day's spectra: a smooth continuum under the instrument's response,
// and absorption lines whose places and widths are fixed fractions of the detector, so that
// detectors of every size show the same structure.
struct AbsorptionLine {
  double centre;  // fraction of the detector
  double width;   // standard deviation, fraction of the detector
  double depth;   // fraction of the continuum taken away at the centre
};

// A fixed, repeatable set of lines: two deep broad ones in the blue, then many narrow ones.
std::vector<AbsorptionLine> SolarLines() {
  std::vector<AbsorptionLine> lines = {{0.181, 0.0035, 0.72}, {0.214, 0.0030, 0.66}};
  std::uint32_t state = 20170505u;
  const auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  for (int k = 0; k < 90; ++k) {
    const double centre = 0.02 + 0.96 * uniform();
    const double width = 0.0003 + 0.0009 * uniform();
    const double depth = 0.04 + 0.40 * uniform() * uniform();
    lines.push_back({centre, width, depth});
  }
  return lines;
}

// The continuum at `x` (0 to 1 across the detector), at most 1.
double Continuum(double x) { return 0.12 + 0.88 * std::exp(-5.0 * (x - 0.6) * (x - 0.6)); }

// A repeatable number from -1 to 1 for a file and a pixel.
double Jitter(std::uint64_t file, std::uint64_t pixel) {
  std::uint64_t z = file * 0x9E3779B97F4A7C15ull + pixel * 0xBF58476D1CE4E5B9ull + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0;
}

enum class Kind { kOffset, kDark, kSky };

// One measurement of a station day.
struct Planned {
  Kind kind;
  double elevation;  // degrees, for kSky
  double start;      // JulianSeconds of the start, UTC
};

constexpr double kPeakSignal = 40000;   // counts of the brightest pixel with the Sun overhead
constexpr double kOffsetLevel = 400;    // counts
constexpr double kDarkCurrent = 150;    // counts above the offset
constexpr double kDaylightZenith = 85;  // degrees: the scans run while the Sun is higher

// The solar zenith angle at the site at the JulianSeconds value `seconds` (UTC).
double SolarZenith(const Options& o, double seconds) {
  const double west = -o.longitude;  // the time module counts longitudes positive westward
  return ZEN_SolarPosition(ZEN_DayNumberFromSeconds(seconds), west, o.latitude, nullptr);
}

// The measurements of the local solar day that begins at `midnight` (JulianSeconds of its
// 00:00 at the site's longitude, as UTC): an offset and a dark, the scans, a dark and an offset,
// or on a day of fewer than five measurements the scans alone.
std::vector<Planned> PlanDay(const Options& o, double midnight) {
  // The day's part at the site's own solar time, in seconds from its midnight.
  double first = 6 * 3600.0;
  double last = 20 * 3600.0;
  const double toUtc = -o.longitude * 240.0;
  if (o.sun) {
    first = -1;
    for (int minute = 0; minute < 1440; ++minute) {
      if (SolarZenith(o, midnight + toUtc + minute * 60.0) < kDaylightZenith) {
        first = first < 0 ? minute * 60.0 : first;
        last = minute * 60.0;
      }
    }
    if (first < 0) {  // polar night: the hours around noon
      first = 10 * 3600.0;
      last = 14 * 3600.0;
    }
  }
  const std::vector<double> scan =
      o.scan.empty() ? std::vector<double>{2, 4, 8, 15, 30, 90} : o.scan;
  const int bracket = o.perDay >= 5 ? 2 : 0;  // offset and dark before, dark and offset after
  const int skies = o.perDay - 2 * bracket;
  std::vector<Planned> plan;
  const auto at = [&](double local) {
    return midnight + toUtc + std::clamp(local, 0.0, 86400.0 - 120.0);
  };
  if (bracket > 0) {
    plan.push_back({Kind::kOffset, 0, at(first - 4200)});
    plan.push_back({Kind::kDark, 0, at(first - 2400)});
  }
  for (int k = 0; k < skies; ++k) {
    const double local = first + (last - first) * (k + 0.5) / skies;
    plan.push_back({Kind::kSky, scan[static_cast<std::size_t>(k) % scan.size()], at(local)});
  }
  if (bracket > 0) {
    plan.push_back({Kind::kDark, 0, at(last + 2400)});
    plan.push_back({Kind::kOffset, 0, at(last + 4200)});
  }
  return plan;
}

// The counts of one station measurement of `duration` seconds at every pixel.
void FillStationSpectrum(const Options& o, const std::vector<AbsorptionLine>& lines,
                         const Planned& m, int duration, std::uint64_t file,
                         std::vector<float>& spectrum) {
  double level = 0;  // of the sky signal, relative to the Sun overhead at the zenith
  if (m.kind == Kind::kSky) {
    const double sun =
        o.sun ? std::max(std::cos(SolarZenith(o, m.start + duration / 2.0) * ZEN_DegToRad), 0.0)
              : 0.6;
    // The sky is brighter toward the horizon than overhead.
    const double towardHorizon = 1 - std::sin(std::clamp(m.elevation, 0.0, 90.0) * ZEN_DegToRad);
    level = sun * (1 + 0.5 * towardHorizon);
  }
  const double pixels = static_cast<double>(o.pixels);
  for (int p = 0; p < o.pixels; ++p) {
    const double x = p / pixels;
    double counts = kOffsetLevel + 6 * std::sin(0.9 * p) + 2 * Jitter(file, 2 * p);
    if (m.kind != Kind::kOffset) {
      counts += kDarkCurrent + 40 * x;
    }
    if (level > 0) {
      double signal = kPeakSignal * level * Continuum(x);
      if (o.lines) {
        for (const AbsorptionLine& line : lines) {
          const double d = (x - line.centre) / line.width;
          if (d > -6 && d < 6) {
            signal *= 1 - line.depth * std::exp(-0.5 * d * d);
          }
        }
      }
      counts += signal + std::sqrt(signal) * Jitter(file, 2 * p + 1);  // shot noise
    }
    spectrum[static_cast<std::size_t>(p)] = static_cast<float>(std::round(counts));
  }
}

// The UTC date and time texts of the JulianSeconds value `seconds`, as the binary header holds
// them; `year` takes the full year.
void ClockTexts(double seconds, char (&date)[9], char (&clock)[9], int& year) {
  year = ZEN_YearFromSeconds(seconds);
  const int dayOfYear = ZEN_DayOfYearFromSeconds(seconds);
  const int month = ZEN_FNCaljmon(year, dayOfYear);
  const int day = ZEN_FNCaljday(year, dayOfYear);
  const auto r = static_cast<int>(seconds - ZEN_ORIGIN_SECONDS -
                                  static_cast<double>(ZEN_DayCount(seconds)) * ZEN_SECONDS_PER_DAY);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d", day, month, year % 100);
  std::memcpy(date, text, sizeof date);
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", r / 3600, r / 60 % 60, r % 60);
  std::memcpy(clock, text, sizeof clock);
}

// Makes `path` and every missing directory above it, as mkdir -p does. Returns 0 when it is a
// directory at the end, 1 after a line on standard error naming the level that could not be made.
int MakeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); true; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    if (!level.empty() && level.back() != '/' && brisel::MakeDirectory(level) != 0) {
      std::fprintf(stderr, "make_mfc: cannot make the directory %s: %s\n", level.c_str(),
                   std::strerror(errno));
      return 1;
    }
    if (slash == std::string::npos) {
      return 0;
    }
  }
}

int GenerateStation(Options o) {
  if (MakeDirectories(o.outputDirectory) != 0) {
    return 1;
  }
  const std::vector<AbsorptionLine> lines = SolarLines();
  std::vector<float> spectrum(static_cast<std::size_t>(o.pixels));
  for (int d = 0; d < o.days; ++d, NextDay(o)) {
    char dayName[16];
    std::snprintf(dayName, sizeof dayName, "%04d%02d%02d", o.year, o.month, o.day);
    const std::string directory = o.outputDirectory + "/" + dayName;
    if (MakeDirectories(directory) != 0) {
      return 1;
    }
    SpectrumDate date{static_cast<std::int16_t>(o.year), static_cast<std::int8_t>(o.day),
                      static_cast<std::int8_t>(o.month)};
    SpectrumTime midnightTime{};
    const double midnight = ZEN_SecondsFromDate(date, midnightTime, 0);
    const std::vector<Planned> plan = PlanDay(o, midnight);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const Planned& m = plan[i];
      const int index = o.firstIndex + d * o.perDay + static_cast<int>(i);
      const int duration = 45 + static_cast<int>(i % 30);
      MfcBinaryHeader header{};
      header.lastPixelIndex = o.pixels - 1;
      char name[32];
      if (m.kind == Kind::kSky) {
        std::snprintf(name, sizeof name, "%.1f %.1f", m.elevation, o.latitude < 0 ? 0.0 : 180.0);
      }
      SetText(header.measurementName, m.kind == Kind::kOffset ? "offset"
                                      : m.kind == Kind::kDark ? "dark"
                                                              : name);
      SetText(header.site, "Roof lab");
      SetText(header.infoText1, o.sun ? "clear sky, solar day" : "clear sky");
      SetText(header.infoText2, "operator A");
      int year = 0;
      int endYear = 0;
      char endDate[9];
      ClockTexts(m.start, header.dateText, header.startTimeText, year);
      ClockTexts(m.start + duration, endDate, header.endTimeText, endYear);
      header.scans = 10 + static_cast<int>(i % 5);
      // The scans fill nine tenths of the measurement, the rest is the detector's read-out.
      header.summedExposureTime =
          static_cast<float>(header.scans * std::round(900.0 * duration / header.scans) / 1000.0);
      header.latitude = static_cast<float>(o.latitude);
      header.longitude = static_cast<float>(o.longitude);
      char text[16];
      std::snprintf(text, sizeof text, "M%07d", index);
      std::memcpy(header.fileName, text, sizeof header.fileName);
      FillStationSpectrum(o, lines, m, duration, static_cast<std::uint64_t>(index), spectrum);
      char fileName[32];
      std::snprintf(fileName, sizeof fileName, o.std ? "M%07d.STD" : "M%07d.BIN", index);
      const std::string path = directory + "/" + fileName;
      const int failed = o.std ? WriteStdFile(path, header, spectrum, year, o.crlf)
                               : WriteFile(path, header, spectrum);
      if (failed != 0) {
        std::fprintf(stderr, "make_mfc: cannot write %s/%s\n", directory.c_str(), fileName);
        return 1;
      }
    }
  }
  return 0;
}

int Generate(Options o) {
  if (MakeDirectories(o.outputDirectory) != 0) {
    return 1;
  }
  std::vector<float> spectrum(static_cast<std::size_t>(o.pixels));
  for (int d = 0; d < o.days; ++d, NextDay(o)) {
    char dayName[16];
    std::snprintf(dayName, sizeof dayName, "%04d%02d%02d", o.year, o.month, o.day);
    const std::string directory = o.outputDirectory + "/" + dayName;
    if (MakeDirectories(directory) != 0) {
      return 1;
    }
    for (int i = 0; i < o.perDay; ++i) {
      // Spread the day's measurements from 06:00 to 20:00, each lasting about a minute.
      const int start = 6 * 3600 + static_cast<int>(14.0 * 3600.0 * i / std::max(o.perDay, 1));
      const int end = start + 45 + i % 30;
      MfcBinaryHeader header{};
      header.lastPixelIndex = o.pixels - 1;
      char nameBuffer[20];
      SetText(header.measurementName, MeasurementName(i, nameBuffer));
      SetText(header.site, "Roof lab");
      SetText(header.infoText1, "clear sky");
      SetText(header.infoText2, "operator A");
      char text[16];
      std::snprintf(text, sizeof text, "%02d.%02d.%02d", o.day, o.month, o.year % 100);
      std::memcpy(header.dateText, text, sizeof header.dateText);
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", start / 3600, start / 60 % 60, start % 60);
      std::memcpy(header.startTimeText, text, sizeof header.startTimeText);
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", end / 3600 % 24, end / 60 % 60, end % 60);
      std::memcpy(header.endTimeText, text, sizeof header.endTimeText);
      header.scans = 10 + i % 5;
      header.summedExposureTime = static_cast<float>(header.scans) * 0.25f;
      header.latitude = static_cast<float>(o.latitude);
      header.longitude = static_cast<float>(o.longitude);
      std::snprintf(text, sizeof text, "M%07d", o.firstIndex + d * o.perDay + i);
      std::memcpy(header.fileName, text, sizeof header.fileName);
      for (int p = 0; p < o.pixels; ++p) {
        const double x = static_cast<double>(p) / o.pixels;
        spectrum[static_cast<std::size_t>(p)] = static_cast<float>(
            std::round((1000.0 + 40000.0 * std::exp(-8.0 * (x - 0.55) * (x - 0.55)) +
                        250.0 * std::sin(60.0 * x + i)) *
                       1000.0) /
            1000.0);
      }
      char fileName[32];
      std::snprintf(fileName, sizeof fileName, o.std ? "M%07d.STD" : "M%07d.BIN",
                    o.firstIndex + d * o.perDay + i);
      const std::string path = directory + "/" + fileName;
      const int failed = o.std ? WriteStdFile(path, header, spectrum, o.year, o.crlf)
                               : WriteFile(path, header, spectrum);
      if (failed != 0) {
        std::fprintf(stderr, "make_mfc: cannot write %s/%s\n", directory.c_str(), fileName);
        return 1;
      }
    }
  }
  return 0;
}

// The numbers of a comma-separated list, all of them finite; false when one does not parse.
bool ParseList(const char* text, std::vector<double>& values) {
  values.clear();
  const char* at = text;
  while (true) {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    if (end == at || !std::isfinite(value)) {
      return false;
    }
    values.push_back(value);
    if (*end == '\0') {
      return true;
    }
    if (*end != ',') {
      return false;
    }
    at = end + 1;
  }
}

// A site "LAT,LON" into the options; false when it is not two numbers on the globe.
bool ParseSite(const char* text, Options& o) {
  std::vector<double> values;
  if (!ParseList(text, values) || values.size() != 2 || std::fabs(values[0]) > 90 ||
      std::fabs(values[1]) > 180) {
    return false;
  }
  o.latitude = values[0];
  o.longitude = values[1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (arg == "--std") {
      o.std = true;
    } else if (arg == "--crlf") {
      o.crlf = true;
    } else if (arg == "--days" && hasValue) {
      o.days = std::atoi(argv[++i]);
    } else if (arg == "--per-day" && hasValue) {
      o.perDay = std::atoi(argv[++i]);
    } else if (arg == "--first-index" && hasValue) {
      o.firstIndex = std::atoi(argv[++i]);
    } else if (arg == "--pixels" && hasValue) {
      o.pixels = std::atoi(argv[++i]);
    } else if (arg == "--start" && hasValue) {
      if (std::sscanf(argv[++i], "%d-%d-%d", &o.year, &o.month, &o.day) != 3) {
        std::fprintf(stderr, "make_mfc: --start takes YYYY-MM-DD\n");
        return 2;
      }
    } else if ((arg == "--site" || arg == "--station") && hasValue) {
      if (!ParseSite(argv[++i], o)) {
        std::fprintf(stderr, "make_mfc: %s takes LAT,LON in degrees north and east\n", arg.c_str());
        return 2;
      }
      o.sun = o.sun || arg == "--station";
      o.lines = o.lines || arg == "--station";
    } else if (arg == "--sun") {
      o.sun = true;
    } else if (arg == "--lines") {
      o.lines = true;
    } else if (arg == "--scan" && hasValue) {
      if (!ParseList(argv[++i], o.scan) ||
          std::any_of(o.scan.begin(), o.scan.end(), [](double e) { return e < -90 || e > 180; })) {
        std::fprintf(stderr,
                     "make_mfc: --scan takes elevations from -90 to 180 degrees, E1,E2,...\n");
        return 2;
      }
    } else if (o.outputDirectory.empty() && arg[0] != '-') {
      o.outputDirectory = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (o.outputDirectory.empty() || o.pixels < 1 || o.days < 0 || o.perDay < 0) {
    std::fprintf(stderr, "make_mfc: an output directory and positive sizes are needed\n");
    return 2;
  }
  return o.Station() ? GenerateStation(o) : Generate(o);
}
