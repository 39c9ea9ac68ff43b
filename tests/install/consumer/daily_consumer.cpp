// Reads daily files through the installed layout alone (header, record and entry sizes) and
// prints, for each file given, its entry count and whether its length matches it.
#include <brisel/record/daily_file.h>

#include <cstdint>
#include <cstdio>

using brisel::DailyEntrySize;

int main(int argc, char** argv) {
  std::printf("record %zu bytes\n", sizeof(SpectrumRecord));
  for (int i = 1; i < argc; ++i) {
    std::FILE* file = std::fopen(argv[i], "rb");
    DailyFileHeader header{};
    if (file == nullptr || std::fread(&header, DAILY_HEADER_SIZE, 1, file) != 1 ||
        std::fseek(file, 0, SEEK_END) != 0) {
      std::printf("%s: unreadable\n", argv[i]);
      return 1;
    }
    const std::int64_t length = std::ftell(file);
    std::fclose(file);
    const bool consistent = length == static_cast<std::int64_t>(DAILY_HEADER_SIZE) +
                                          header.recordCount * DailyEntrySize(header.pixelCount);
    std::printf("%s: %d entries, %s\n", argv[i], header.recordCount,
                consistent ? "consistent" : "not consistent");
  }
  return 0;
}
