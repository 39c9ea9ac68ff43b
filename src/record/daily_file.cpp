#include "record/daily_file.h"

#include "record/daily_writer.h"
#include "record/entry_hash.h"

int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                  std::span<const float> spectrum, const std::string& outputPath) {
  brisel::DailyWriter writer(config, outputPath, 1);
  const brisel::DailyTarget target = brisel::TargetOf(config, record, outputPath);
  const std::uint64_t hash = brisel::EntryFingerprint(
      std::as_bytes(std::span<const SpectrumRecord, 1>(&record, 1)), std::as_bytes(spectrum));
  const brisel::AppendOutcome outcome = writer.Append(target, record, spectrum, hash);
  if (!outcome.reason.key.empty()) {
    brisel::TellSharedReason(outcome.reason);
  }
  return outcome.failed | writer.CloseAll();
}
