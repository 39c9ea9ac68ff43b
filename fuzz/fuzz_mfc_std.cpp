// Fuzzes the MFC STD reader: the input is the whole text file, read with the detector size its
// own pixel range asks for (so that well-formed files get past the range test) under three date
// orders, and with two fixed sizes. The reader must not fault, must leave an all-zero record
// when it refuses the file, and must leave terminated texts and a known measurement type when
// it accepts it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"
#include "mfc/mfc_std.h"
#include "record/record.h"

namespace {

// Larger detectors add nothing the reader does differently, only time.
inline constexpr std::int64_t FUZZ_MAX_DETECTOR = 1 << 16;

struct DatePlaces {
  std::int32_t year;
  std::int32_t month;
  std::int32_t day;
};

// Whole-name matching of the STD reader: set strings, empty ones (which match an empty name),
// and a mix.
ConverterConfig MakeConfig(const DatePlaces& places, int texts) {
  ConverterConfig config;
  config.yearIndex = places.year;
  config.monthIndex = places.month;
  config.dayIndex = places.day;
  if (texts == 1) {
    fuzzsupport::SetText(config.spectrumText, "spectrum");
    fuzzsupport::SetText(config.offsetText, "offset");
    fuzzsupport::SetText(config.darkText, "dark");
    fuzzsupport::SetText(config.lampText, "lamp");
  } else if (texts == 2) {
    fuzzsupport::SetText(config.darkText, "DARK current");
    fuzzsupport::SetText(config.lampText, "85.0 180.0");
  }
  return config;
}

// The detector size the file's own pixel range asks for: the last index of line 3 plus one,
// or 0 when the file has no such line or number.
std::int64_t AskedDetectorSize(std::string_view text) {
  for (int skip = 0; skip < 2; ++skip) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return 0;
    }
    text.remove_prefix(end + 1);
  }
  const std::string line(text.substr(0, text.find('\n')));
  int last = 0;
  if (std::sscanf(line.c_str(), "%d", &last) != 1) {
    return 0;
  }
  return static_cast<std::int64_t>(last) + 1;
}

bool IsMeasurementType(std::int32_t type) {
  return type == MEAS_SPECTRUM || type == MEAS_ZENITH || type == MEAS_DARK || type == MEAS_LAMP ||
         type == MEAS_OFFSET;
}

void CheckRead(int result, const SpectrumRecord& record) {
  if (result != 0 && result != 1) {
    fuzzsupport::Fail("reader result other than 0 or 1");
  }
  if (result == 1 && !fuzzsupport::IsAllZero(&record, sizeof record)) {
    fuzzsupport::Fail("refused file left a record that is not all zero");
  }
  if (result == 0 && !IsMeasurementType(record.measurementType)) {
    fuzzsupport::Fail("accepted file with an unknown measurement type");
  }
  if (!fuzzsupport::IsTerminated(record.infoText1) ||
      !fuzzsupport::IsTerminated(record.infoText2) || !fuzzsupport::IsTerminated(record.site) ||
      !fuzzsupport::IsTerminated(record.fileName)) {
    fuzzsupport::Fail("record text without its NUL");
  }
  if (record.startTime.hundredths != 0 || record.endTime.hundredths != 0) {
    fuzzsupport::Fail("hundredths of a second set");
  }
}

void Read(const ConverterConfig& config, const std::string& path, std::int64_t detectorSize) {
  if (detectorSize < 1 || detectorSize > FUZZ_MAX_DETECTOR) {
    return;
  }
  std::vector<float> spectrum(static_cast<std::size_t>(detectorSize));
  SpectrumRecord record;
  // Garbage in the record beforehand: the reader must clear it itself.
  std::memset(&record, 0xA5, sizeof record);
  CheckRead(ReadMfcStd(config, path, record, spectrum), record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzsupport::ScratchDirectory() + "/measurement.std";
  // Year, month, day: the default order, day first, and places beyond the three numbers.
  static const ConverterConfig configs[] = {MakeConfig({0, 1, 2}, 1), MakeConfig({2, 1, 0}, 0),
                                            MakeConfig({3, -1, 7}, 2)};
  const std::string_view text = fuzzsupport::AsText(data, size);
  fuzzsupport::WriteFile(path, text);
  const std::int64_t asked = AskedDetectorSize(text);
  for (const ConverterConfig& config : configs) {
    Read(config, path, asked);
  }
  Read(configs[0], path, 4);
  Read(configs[1], path, 2048);
  return 0;
}
