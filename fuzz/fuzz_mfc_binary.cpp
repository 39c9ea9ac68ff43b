// Fuzzes the MFC binary reader: the input is the whole file, read with the detector size its
// own header names (so that well-formed files get past the pixel test and fill a record), with
// the size its length implies, and with a few fixed sizes. The reader must not fault, must
// leave an all-zero record when it refuses the file, and when it accepts it must have found the
// header's pixel count and the whole spectrum, copied unchanged, and left terminated texts.
// The scan of the date and time texts must give what the C library's scan of them gives, on
// the header's texts and on the input's first bytes taken as one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"
#include "mfc/header_number.h"
#include "mfc/mfc_binary.h"
#include "record/record.h"

using brisel::ScanThreeNumbers;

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

// ScanThreeNumbers against sscanf on the `size` bytes at `text`, with either separator: the same
// result and the same three numbers, those not reached left as they were.
void CheckNumberScan(const std::uint8_t* text, std::size_t size) {
  const std::string terminated(reinterpret_cast<const char*>(text), size);
  for (const char separator : {'.', ':'}) {
    const char format[] = {'%', 'd', separator, '%', 'd', separator, '%', 'd', '\0'};
    int expected[3] = {-1515870810, 1515870810, -2023406815};
    int scanned[3] = {expected[0], expected[1], expected[2]};
    const int libraryResult =
        std::sscanf(terminated.c_str(), format, &expected[0], &expected[1], &expected[2]);
    const int result = ScanThreeNumbers(terminated.data(), terminated.size(), separator, scanned[0],
                                        scanned[1], scanned[2]);
    if (result != libraryResult || std::memcmp(scanned, expected, sizeof scanned) != 0) {
      fuzzsupport::Fail("ScanThreeNumbers gives " + std::to_string(result) + " {" +
                        std::to_string(scanned[0]) + ", " + std::to_string(scanned[1]) + ", " +
                        std::to_string(scanned[2]) + "}, sscanf gives " +
                        std::to_string(libraryResult) + " {" + std::to_string(expected[0]) + ", " +
                        std::to_string(expected[1]) + ", " + std::to_string(expected[2]) + "}");
    }
  }
}

void CheckNumberScans(const std::uint8_t* data, std::size_t size) {
  const struct {
    std::size_t offset, size;
  } texts[] = {{offsetof(MfcBinaryHeader, dateText), sizeof(MfcBinaryHeader::dateText)},
               {offsetof(MfcBinaryHeader, startTimeText), sizeof(MfcBinaryHeader::startTimeText)},
               {offsetof(MfcBinaryHeader, endTimeText), sizeof(MfcBinaryHeader::endTimeText)}};
  for (const auto& text : texts) {
    if (size >= text.offset + text.size) {
      CheckNumberScan(data + text.offset, text.size);
    }
  }
  CheckNumberScan(data, std::min<std::size_t>(size, 64));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzsupport::ScratchDirectory() + "/M0000000.BIN";
  static const ConverterConfig configs[] = {MakeConfig(true), MakeConfig(false)};
  CheckNumberScans(data, size);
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
