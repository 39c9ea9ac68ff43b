// Micro-benchmarks of the conversion's hot routines: the STD spectrum scan, the binary reader
// with its record fill, and the append to a daily file kept open.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mfc/mfc_binary.h"
#include "mfc/mfc_std.h"
#include "mfc/std_number.h"
#include "record/daily_writer.h"
#include "record/entry_hash.h"

using brisel::DailyEntrySize;
using brisel::ScanFloat;

namespace {

constexpr int kPixels = 2048;

std::string TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brisel-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Spectrum values as instruments print them: counts with three decimals.
std::vector<std::string> SpectrumLines() {
  std::vector<std::string> lines;
  char text[32];
  for (int i = 0; i < kPixels; ++i) {
    std::snprintf(text, sizeof text, "%.3f\n", 1000.0 + 37.123 * i + (i % 7) * 0.001);
    lines.emplace_back(text);
  }
  return lines;
}

std::string StdFile() {
  std::string text = "MFC STD spectrum\n0\n" + std::to_string(kPixels - 1) + "\n";
  for (const std::string& line : SpectrumLines()) {
    text += line;
  }
  text +=
      "85.0 180.0\nclear sky\noperator A\n2017/05/05\n10:00:00\n10:01:30\nx\ny\nSCANS 10\n"
      "INT_TIME 250\nSITE roof\nLONGITUDE 10.5\nLATITUDE 45.25\nExposureTime = 250\n"
      "Temperature = 21.5\nFileName = x.std\n";
  return text;
}

std::string BinaryFile() {
  MfcBinaryHeader header{};
  header.lastPixelIndex = kPixels - 1;
  std::memcpy(header.measurementName, "85.0 180.0", 10);
  std::memcpy(header.dateText, "05.05.17", 8);
  std::memcpy(header.startTimeText, "10:00:00", 8);
  std::memcpy(header.endTimeText, "10:01:30", 8);
  header.scans = 10;
  header.summedExposureTime = 2.5f;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  const std::vector<float> spectrum(kPixels, 1234.5f);
  bytes.append(reinterpret_cast<const char*>(spectrum.data()), spectrum.size() * sizeof(float));
  return bytes;
}

ConverterConfig Config() {
  ConverterConfig config;
  config.detectorSize = kPixels;
  std::strcpy(config.outputPrefix, "obs");
  std::strcpy(config.outputExtension, "spe");
  return config;
}

void BM_StdSpectrumLines(benchmark::State& state) {
  const std::vector<std::string> lines = SpectrumLines();
  std::vector<float> spectrum(kPixels);
  for (auto _ : state) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      benchmark::DoNotOptimize(ScanFloat(lines[i], spectrum[i]));
    }
    benchmark::DoNotOptimize(spectrum.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_StdSpectrumLines);

void BM_StdSpectrumLinesByLibrary(benchmark::State& state) {
  const std::vector<std::string> lines = SpectrumLines();
  std::vector<float> spectrum(kPixels);
  for (auto _ : state) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::sscanf(lines[i].c_str(), "%f", &spectrum[i]);
    }
    benchmark::DoNotOptimize(spectrum.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_StdSpectrumLinesByLibrary);

void BM_ReadMfcStd(benchmark::State& state) {
  const std::string directory = TemporaryDirectory();
  const std::string path = directory + "/x.std";
  WriteBytes(path, StdFile());
  const ConverterConfig config = Config();
  SpectrumRecord record{};
  std::vector<float> spectrum(kPixels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadMfcStd(config, path, record, spectrum));
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_ReadMfcStd);

void BM_ReadMfcBinary(benchmark::State& state) {
  const std::string directory = TemporaryDirectory();
  const std::string path = directory + "/x.bin";
  WriteBytes(path, BinaryFile());
  const ConverterConfig config = Config();
  SpectrumRecord record{};
  std::vector<float> spectrum(kPixels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadMfcBinary(config, path, record, spectrum));
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_ReadMfcBinary);

// Appends to one day's file, kept open; the file is started afresh every 1000 entries so the
// benchmark does not fill the disk. With `kLockEach`, every entry takes the file's lock and
// lets it go, as an entry does that no other entry of its day follows at once.
template <bool kLockEach>
void BM_AppendKeptOpen(benchmark::State& state) {
  const std::string directory = TemporaryDirectory();
  const ConverterConfig config = Config();
  SpectrumRecord record{};
  record.date = {2017, 5, 5};
  record.startTime = {0, 10, 0, 0};
  record.endTime = {1, 10, 0, 30};
  const std::vector<float> spectrum(kPixels, 1234.5f);
  const brisel::DailyTarget target = brisel::TargetOf(config, record, directory);
  brisel::AppendOutcome outcome;
  auto start = [&] {
    auto writer = std::make_unique<brisel::DailyWriter>(config, directory);
    if (!kLockEach && writer->Lock(target, kPixels, true, outcome) != brisel::DailyLock::kLocked) {
      state.SkipWithError("the daily file cannot be locked");
    }
    return writer;
  };
  auto writer = start();
  int appended = 0;
  for (auto _ : state) {
    if (++appended % 1000 == 0) {
      state.PauseTiming();
      benchmark::DoNotOptimize(writer->CloseAll());
      std::filesystem::remove_all(directory + "/2017");
      writer = start();
      state.ResumeTiming();
    }
    if (kLockEach && writer->Lock(target, kPixels, true, outcome) != brisel::DailyLock::kLocked) {
      state.SkipWithError("the daily file cannot be locked");
      break;
    }
    // Every entry of its own (the hash of a counter), so that none equals one counted already.
    writer->Append(target, record, spectrum, static_cast<std::uint64_t>(appended), outcome);
    if (kLockEach) {
      writer->LetGo(target.name);
    }
  }
  benchmark::DoNotOptimize(writer->CloseAll());
  std::filesystem::remove_all(directory);
  state.SetBytesProcessed(state.iterations() * DailyEntrySize(kPixels));
}
BENCHMARK(BM_AppendKeptOpen<false>)->Name("BM_AppendKeptOpen");
BENCHMARK(BM_AppendKeptOpen<true>)->Name("BM_AppendLockedForEachEntry");

// The hash of a whole entry (the inspector's duplicates) and the fingerprint every entry read
// gets, for finding entries equal to counted ones: a record and a spectrum of kPixels values.
template <bool kWhole>
void BM_EntryHash(benchmark::State& state) {
  SpectrumRecord record{};
  record.scans = 7;
  std::vector<float> spectrum(kPixels);
  for (std::size_t i = 0; i < spectrum.size(); ++i) {
    spectrum[i] = static_cast<float>(i) * 0.5f;
  }
  const auto recordBytes = std::as_bytes(std::span<const SpectrumRecord, 1>(&record, 1));
  const auto spectrumBytes = std::as_bytes(std::span<const float>(spectrum));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kWhole ? brisel::EntryHash(recordBytes, spectrumBytes)
                                    : brisel::EntryFingerprint(recordBytes, spectrumBytes));
  }
  state.SetBytesProcessed(state.iterations() * DailyEntrySize(kPixels));
}
BENCHMARK(BM_EntryHash<true>)->Name("BM_EntryHash");
BENCHMARK(BM_EntryHash<false>)->Name("BM_EntryFingerprint");

}  // namespace

BENCHMARK_MAIN();
