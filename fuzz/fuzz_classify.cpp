// Fuzzes the measurement classification: the input is split at its first four NUL bytes into
// the spectrum, offset, dark and lamp strings (each cut to the configuration's 63 characters)
// and the measurement name, which is classified with prefix and with whole-string matching.
// The classification must not fault and must always end in one of the measurement type codes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"
#include "record/record.h"

namespace {

bool IsMeasurementType(std::int32_t type) {
  return type == MEAS_SPECTRUM || type == MEAS_ZENITH || type == MEAS_DARK || type == MEAS_LAMP ||
         type == MEAS_OFFSET;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts =
      fuzzsupport::Split(fuzzsupport::AsText(data, size), std::string_view("\0", 1), 5);
  parts.resize(5);
  ConverterConfig config;
  fuzzsupport::SetText(config.spectrumText, parts[0]);
  fuzzsupport::SetText(config.offsetText, parts[1]);
  fuzzsupport::SetText(config.darkText, parts[2]);
  fuzzsupport::SetText(config.lampText, parts[3]);
  // The name as its own allocation of exactly its length and NUL, so that a read past its end
  // is seen.
  const std::unique_ptr<char[]> name = std::make_unique<char[]>(parts[4].size() + 1);
  if (!parts[4].empty()) {
    std::memcpy(name.get(), parts[4].data(), parts[4].size());
  }
  for (const bool prefixMatch : {true, false}) {
    SpectrumRecord record{};
    ClassifyMeasurement(config, name.get(), prefixMatch, record);
    if (!IsMeasurementType(record.measurementType)) {
      fuzzsupport::Fail("classification ended in an unknown measurement type");
    }
  }
  return 0;
}
