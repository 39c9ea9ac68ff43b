#include "record/daily_file.h"

#include "record/daily_writer.h"
#include "record/entry_hash.h"

int WriteSpectrum(const ConverterConfig& config, const SpectrumRecord& record,
                  std::span<const float> spectrum, const std::string& outputPath) {
  brisel::DailyWriter writer(config, outputPath, 1);
  const brisel::DailyTarget target = brisel::TargetOf(config, record, outputPath);
  const std::uint64_t hash = brisel::EntryFingerprint(
      std::as_bytes(std::span<const SpectrumRecord, 1>(&record, 1)), std::as_bytes(spectrum));
  brisel::AppendOutcome outcome;
  const brisel::DailyLock locked = writer.Lock(target, spectrum.size(), true, outcome);
  if (locked == brisel::DailyLock::kLocked) {
    writer.Append(target, record, spectrum, hash, outcome);
    writer.LetGo(target.name);
  } else {
    outcome.failed = 1;  // not appended: its message is printed, or a stop cut the wait
  }
  if (!outcome.reason.key.empty()) {
    brisel::TellSharedReason(outcome.reason);
  }
  return outcome.failed | (writer.CloseAll() != 0 ? 1 : 0);
}
