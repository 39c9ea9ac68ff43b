// Fuzzes the configuration loader: the input is the whole configuration file. Whatever the
// file holds, the loader must not fault, and a configuration it accepts must be one the rest of
// the converter can use: date places among the three numbers, terminated texts, a finite
// longitude of at most 360 degrees.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz_support.h"

namespace {

// What holds after every load, accepted or not.
void CheckLoaded(const ConverterConfig& config) {
  if (!fuzzsupport::IsTerminated(config.spectrumText) ||
      !fuzzsupport::IsTerminated(config.offsetText) ||
      !fuzzsupport::IsTerminated(config.darkText) || !fuzzsupport::IsTerminated(config.lampText) ||
      !fuzzsupport::IsTerminated(config.outputPrefix) ||
      !fuzzsupport::IsTerminated(config.outputExtension)) {
    fuzzsupport::Fail("configuration text without its NUL");
  }
  if (config.stdFormat != 0 && config.stdFormat != 1) {
    fuzzsupport::Fail("input flavour other than 0 or 1");
  }
}

// What holds for a configuration the loader accepts.
void CheckAccepted(const ConverterConfig& config) {
  for (const std::int32_t place : {config.yearIndex, config.monthIndex, config.dayIndex}) {
    if (place < 0 || place > 2) {
      fuzzsupport::Fail("accepted configuration with a date place outside the three numbers");
    }
  }
  if (!std::isfinite(config.longitude) || std::fabs(config.longitude) > 360.0f) {
    fuzzsupport::Fail("accepted configuration with an unusable longitude");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzsupport::ScratchDirectory() + "/brisel.cfg";
  fuzzsupport::WriteFile(path, fuzzsupport::AsText(data, size));
  ConverterConfig config;
  int result = 0;
  {
    const fuzzsupport::QuietStderr quiet;
    result = LoadConfig(path, config);
  }
  CheckLoaded(config);
  if (result == 0) {
    CheckAccepted(config);
  }
  return 0;
}
