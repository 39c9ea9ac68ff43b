#include "mfc/mfc_std.h"

#include <cstdio>

int ReadMfcStd(const ConverterConfig&, const std::string& path, SpectrumRecord& record,
               std::span<float>) {
  record = SpectrumRecord{};
  std::printf("[Tarvik] Can't open input file %s\n", path.c_str());
  return 1;
}
