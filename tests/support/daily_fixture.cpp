#include "support/daily_fixture.h"

#include <cstring>

#include "support/test_support.h"

namespace testsupport {

std::string HeaderBytes(std::int32_t recordCount, std::int32_t pixelCount) {
  return Bytes(recordCount) + Bytes(pixelCount);
}

ConverterConfig BinaryConfig(std::int32_t pixels, float longitude) {
  ConverterConfig config;
  config.detectorSize = pixels;
  std::strcpy(config.outputPrefix, "obs");
  std::strcpy(config.outputExtension, "spe");
  config.longitude = longitude;
  return config;
}

}  // namespace testsupport
