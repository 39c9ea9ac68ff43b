// Fuzzes the MFC binary reader: the input is the whole file, read with the detector size its
// own header names (so that well-formed files get past the pixel test and fill a record), with
// the size its length implies, and with a few fixed sizes. The reader must not fault, must
// leave an all-zero record when it refuses the file, and when it accepts it must have found the
// header's pixel count and the whole spectrum, copied unchanged, and left terminated texts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"
#include "mfc/mfc_binary.h"
#include "record/record.h"

namespace {

// Larger detectors add nothing the reader does differently, only time.
inline constexpr std::int64_t FUZZ_MAX_DETECTOR = 1 << 16;

// Prefix matching of the binary reader: set strings, and empty ones, which it skips.
ConverterConfig MakeConfig(bool withTexts) {
  ConverterConfig config;
  if (withTexts) {
    fuzzsupport::SetText(config.spectrumText, "spectrum");
    fuzzsupport::SetText(config.offsetText, "offset");
    fuzzsupport::SetText(config.darkText, "dark");
    fuzzsupport::SetText(config.lampText, "lamp");
  }
  return config;
}

// The detector sizes to read the file with, each from 1 to FUZZ_MAX_DETECTOR.
std::vector<std::int64_t> DetectorSizes(const std::uint8_t* data, std::size_t size) {
  std::vector<std::int64_t> sizes = {1, 16};
  const std::size_t field = offsetof(MfcBinaryHeader, lastPixelIndex);
  if (size >= field + sizeof(std::int32_t)) {
    std::int32_t lastPixelIndex = 0;
    std::memcpy(&lastPixelIndex, data + field, sizeof lastPixelIndex);
    sizes.push_back(static_cast<std::int64_t>(lastPixelIndex) + 1);
  }
  if (size > MFC_HEADER_SIZE) {
    sizes.push_back(static_cast<std::int64_t>((size - MFC_HEADER_SIZE) / sizeof(float)));
  }
  std::vector<std::int64_t> usable;
  for (const std::int64_t s : sizes) {
    if (s >= 1 && s <= FUZZ_MAX_DETECTOR) {
      usable.push_back(s);
    }
  }
  return usable;
}

void CheckRead(int result, const SpectrumRecord& record) {
  if (result != 0 && result != 1) {
    fuzzsupport::Fail("reader result other than 0 or 1");
  }
  if (result == 1 && !fuzzsupport::IsAllZero(&record, sizeof record)) {
    fuzzsupport::Fail("refused file left a record that is not all zero");
  }
  if (!fuzzsupport::IsTerminated(record.infoText1) ||
      !fuzzsupport::IsTerminated(record.infoText2) || !fuzzsupport::IsTerminated(record.site) ||
      !fuzzsupport::IsTerminated(record.fileName)) {
    fuzzsupport::Fail("record text without its NUL");
  }
}

// An accepted file names the detector size in its header and holds the whole spectrum, which
// the reader copies unchanged.
void CheckAccepted(const std::uint8_t* data, std::size_t size, const std::vector<float>& spectrum) {
  const std::size_t bytes = sizeof(float) * spectrum.size();
  if (size < MFC_HEADER_SIZE + bytes) {
    fuzzsupport::Fail("accepted a file too short for its spectrum");
  }
  std::int32_t lastPixelIndex = 0;
  std::memcpy(&lastPixelIndex, data + offsetof(MfcBinaryHeader, lastPixelIndex),
              sizeof lastPixelIndex);
  if (static_cast<std::int64_t>(lastPixelIndex) + 1 != static_cast<std::int64_t>(spectrum.size())) {
    fuzzsupport::Fail("accepted a file whose header names another pixel count");
  }
  if (std::memcmp(spectrum.data(), data + MFC_HEADER_SIZE, bytes) != 0) {
    fuzzsupport::Fail("spectrum differs from the values stored in the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzsupport::ScratchDirectory() + "/M0000000.BIN";
  static const ConverterConfig configs[] = {MakeConfig(true), MakeConfig(false)};
  fuzzsupport::WriteFile(path, fuzzsupport::AsText(data, size));
  int round = 0;
  for (const std::int64_t detectorSize : DetectorSizes(data, size)) {
    std::vector<float> spectrum(static_cast<std::size_t>(detectorSize));
    SpectrumRecord record;
    // Garbage in the record beforehand: the reader must clear it itself.
    std::memset(&record, 0xA5, sizeof record);
    const int result = ReadMfcBinary(configs[round++ % 2], path, record, spectrum);
    CheckRead(result, record);
    if (result == 0) {
      CheckAccepted(data, size, spectrum);
    }
  }
  return 0;
}
