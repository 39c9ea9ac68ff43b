// Writes synthetic MFC measurement files, binary or STD: one directory per day, a chosen number of
// files per day, with plausible headers (site, texts, date, times, scans, exposure, position)
// and smooth spectra. Used for the example tree and for benchmark trees.
//
//   make_mfc OUTDIR [--days N] [--per-day M] [--pixels P] [--start YYYY-MM-DD]
//            [--first-index K] [--std [--crlf]]
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mfc/mfc_binary.h"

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
};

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
  std::strncpy(field, text, N);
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

int Generate(Options o) {
  ::mkdir(o.outputDirectory.c_str(), 0777);
  std::vector<float> spectrum(static_cast<std::size_t>(o.pixels));
  for (int d = 0; d < o.days; ++d, NextDay(o)) {
    char dayName[16];
    std::snprintf(dayName, sizeof dayName, "%04d%02d%02d", o.year, o.month, o.day);
    const std::string directory = o.outputDirectory + "/" + dayName;
    ::mkdir(directory.c_str(), 0777);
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
      header.latitude = 45.25f;
      header.longitude = 10.5f;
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

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--std") {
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
    } else if (o.outputDirectory.empty() && arg[0] != '-') {
      o.outputDirectory = arg;
    } else {
      std::fprintf(stderr,
                   "usage: make_mfc OUTDIR [--days N] [--per-day M] [--pixels P] "
                   "[--start YYYY-MM-DD] [--first-index K] [--std [--crlf]]\n");
      return 2;
    }
  }
  if (o.outputDirectory.empty() || o.pixels < 1 || o.days < 0 || o.perDay < 0) {
    std::fprintf(stderr, "make_mfc: an output directory and positive sizes are needed\n");
    return 2;
  }
  return Generate(o);
}
