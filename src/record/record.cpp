#include "record/record.h"

#include <cstdio>
#include <cstring>

#include "platform/ascii_case.h"

using brisel::EqualsIgnoringCase;
using brisel::StartsWithIgnoringCase;

std::int16_t WindowYear(int year) {
  const auto y = static_cast<std::int16_t>(static_cast<std::uint16_t>(year));
  if (y < 30) {
    return static_cast<std::int16_t>(y + 2000);
  }
  if (y < 130) {
    return static_cast<std::int16_t>(y + 1900);
  }
  if (y < 1930) {
    return static_cast<std::int16_t>(y + 100);
  }
  return y;
}

void ClassifyMeasurement(const ConverterConfig& config, const char* name, bool prefixMatch,
                         SpectrumRecord& record) {
  const struct {
    const char* text;
    std::int32_t type;
  } kinds[] = {{config.spectrumText, MEAS_SPECTRUM},
               {config.offsetText, MEAS_OFFSET},
               {config.darkText, MEAS_DARK},
               {config.lampText, MEAS_LAMP}};
  for (const auto& kind : kinds) {
    // An empty measurement string names nothing as a prefix; as a whole name, the empty one.
    const bool matches = prefixMatch
                             ? kind.text[0] != '\0' && StartsWithIgnoringCase(name, kind.text)
                             : EqualsIgnoringCase(name, kind.text);
    if (matches) {
      record.measurementType = kind.type;
      return;
    }
  }
  // Each number is stored as soon as the scan has read it, so a name with one number changes
  // the elevation only.
  float third = 0.0f;
  const int numbersRead = std::sscanf(name, "%f %f %f", &record.elevation, &record.azimuth, &third);
  if (numbersRead == 3 && third > 80.0f && third < 91.0f) {
    record.elevation = 90.0f;
    record.measurementType = MEAS_ZENITH;
    return;
  }
  record.measurementType = record.elevation > 80.0f ? MEAS_ZENITH : MEAS_SPECTRUM;
}
