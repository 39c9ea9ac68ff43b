/*
 * Judges daily files against the quality limits and prints a summary of each. RunQuality loads the
 * limits and passes every file found through one QualityJudge; JudgeQualityOf opens a file, and
 * JudgeOpenedInput reads its entries, has them judged as one day and keeps the selected ones in a
 * FileQuality for QualitySummaryText. Statuses combine by the larger: 2 for a failure, 1 for a
 * file refused or partly taken, or for any flagged entry.
 */
#include "inspect/quality/quality_modes.h"

#include <cerrno>
#include <cstdio>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "inspect/common/output_text.h"
#include "inspect/quality/quality_limits.h"
#include "record/daily_reader.h"

namespace brisel {

// A flag that could not be judged is never set, so its count of 0 would read like a good result;
// this text tells the two apart. Empty means the flag was judged.
std::string NotJudgedText(const QualityFlag& flag, const QualityJudged& judged) {
  if ((flag.mask == QUALITY_DARK_CHANGED || flag.mask == QUALITY_OFFSET_CHANGED) &&
      !judged.levels) {
    return "not judged: no daily file of the day before";
  }
  if (flag.mask == QUALITY_OFF_SCAN && !judged.scan) {
    return "not judged: no scan_elevations in the limits";
  }
  if (flag.mask == QUALITY_SUN_LOW && !judged.sun) {
    return "not judged without --sza";
  }
  return "";
}

QualityReading QualityReadingOf(const EntryReading& reading) {
  // Filled by position, so the order must follow the members of QualityReading: offset, sense,
  // placement.
  return QualityReading{reading.utcOffset, reading.sza, reading.placement};
}

int JudgeOpenedInput(const OpenedInput& input, const EntryReading& reading, QualityJudge& judge,
                     FileQuality& quality) {
  std::vector<QualityEntry> day;
  DailyEntry entry;
  const std::int64_t taken = CountedCompleteEntries(input.reader.state);
  for (std::int64_t index = 0; index < taken; ++index) {
    // Cleared before each read, so that a failure without an error code of its own is not
    // explained by one left from an earlier call.
    errno = 0;
    if (ReadDailyEntry(input.reader, index, entry) != 0) {
      Tell(input.path,
           "cannot read entry " + std::to_string(index) + ": " +
               ReasonText(errno, "the file ended before it, or its memory cannot be had"));
      return 2;
    }
    day.push_back(QualityEntryOf(entry.record, entry.spectrum));
  }
  // The whole day is judged before the selection is applied, since an entry's mask depends on the
  // other entries of its day. Filtering first would change the masks.
  const std::vector<std::uint32_t> masks = judge.Judge(input.path, day);
  quality.judged = judge.Judged();
  quality.read = true;
  for (std::size_t i = 0; i < day.size(); ++i) {
    if (Selects(reading.selection, day[i].record, TimesOf(day[i].record, reading.utcOffset))) {
      // The index in the file, not among the selected: if only entries 3 and 7 are selected,
      // `indices` holds 3 and 7. The four vectors grow together and stay parallel.
      quality.indices.push_back(static_cast<std::int64_t>(i));
      quality.records.push_back(day[i].record);
      quality.masks.push_back(masks[i]);
      quality.statistics.push_back(day[i].statistics);
    }
  }
  return 0;
}

int JudgeQualityOf(const std::string& path, const EntryReading& reading, QualityJudge& judge,
                   FileQuality& quality) {
  quality = FileQuality{};
  quality.path = path;
  OpenedInput input;
  if (OpenInput(path, reading.force, input) != 0) {
    return 2;
  }
  if (!input.notDaily.empty()) {
    Tell(path, NotDailyText(input.notDaily));
    return 1;
  }
  // A partly taken file is still judged on its complete entries; it only raises the status to 1,
  // which a read failure turns into 2.
  const int status = ReportPartlyTaken(path, input.reader.state) ? 1 : 0;
  return JudgeOpenedInput(input, reading, judge, quality) != 0 ? 2 : status;
}

std::string QualitySummaryText(const FileQuality& quality) {
  std::size_t flagged = 0;
  for (const std::uint32_t mask : quality.masks) {
    flagged += mask != 0 ? 1 : 0;
  }
  std::string text = TerminalText(quality.path) + ": " +
                     CountOf(static_cast<std::int64_t>(quality.masks.size()), "entry", "entries") +
                     ", " + std::to_string(flagged) + " flagged\n";
  for (std::size_t f = 0; f < kQualityFlagCount; ++f) {
    const QualityFlag& flag = kQualityFlags[f];
    std::size_t count = 0;
    for (const std::uint32_t mask : quality.masks) {
      count += (mask & flag.mask) != 0 ? 1 : 0;
    }
    std::string line = "  " + std::string(flag.name);
    // Aligns the counts at column 24: a 9-letter name makes 11 characters with its indent and gets
    // 13 blanks. The subtraction is unsigned, so a flag name may have at most 22 characters.
    line += std::string(24 - line.size(), ' ') + std::to_string(count);
    const std::string why = NotJudgedText(flag, quality.judged);
    text += line + (why.empty() ? "" : "  (" + why + ")") + "\n";
  }
  for (std::size_t i = 0; i < quality.masks.size(); ++i) {
    if (quality.masks[i] != 0) {
      const SpectrumRecord& record = quality.records[i];
      text += "  entry " + std::to_string(quality.indices[i]) + " (" +
              MeasurementTypeText(record.measurementType) + " " + TimeText(record.startTime) +
              "): " + QualityNames(quality.masks[i]) + "\n";
    }
  }
  return text;
}

int RunQuality(const InspectOptions& options) {
  QualityLimits limits;
  if (!options.qualityLimits.empty() && LoadQualityLimits(options.qualityLimits, limits) != 0) {
    return 2;
  }
  QualityJudge judge(limits, QualityReadingOf(options.reading));
  int status = 0;
  bool flagged = false;
  bool first = true;
  for (const std::string& path : options.paths) {
    std::vector<std::string> files;
    // A failed search sets 2, but whatever files it did put in the list are still judged.
    status = FindDailyFiles(path, files) != 0 ? 2 : status;
    for (const std::string& name : files) {
      FileQuality quality;
      const int judged = JudgeQualityOf(name, options.reading, judge, quality);
      status = std::max(status, judged);
      if (!quality.read) {
        continue;
      }
      for (const std::uint32_t mask : quality.masks) {
        flagged |= mask != 0;
      }
      const std::string text = (first ? "" : "\n") + QualitySummaryText(quality);
      std::fwrite(text.data(), 1, text.size(), stdout);
      first = false;
    }
  }
  return status == 2 ? 2 : (flagged || status == 1 ? 1 : 0);
}

}  // namespace brisel
