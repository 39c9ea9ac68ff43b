/*
 * Judges each day of entries against the dark and offset levels of the day before, which are kept
 * by path in one cache. JudgeOpenFile gathers an open file's entries and hands them to Judge,
 * which gets the earlier levels through LevelsOfFile, from the cache or from that day's file, and
 * then stores its own day's. Days judged in date order so find the levels they need in place.
 */
#include "inspect/quality/day_quality.h"

#include <cerrno>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "record/daily_reader.h"

namespace brisel {

std::optional<DayLevels> QualityJudge::LevelsOfFile(const std::string& path) {
  const auto known = levels_.find(path);
  if (known != levels_.end()) {
    return known->second;
  }
  // The empty entry is made before reading, so a file that cannot be opened, is no daily file or
  // fails midway is remembered as having no levels and is not tried again.
  std::optional<DayLevels>& levels = levels_[path];
  DailyReader reader;
  std::string notDaily;
  if (path.empty() || OpenDailyReader(path, reader) != 0 ||
      JudgeDailyFile(reader.file, reader.state, false, notDaily) != 0 || !notDaily.empty()) {
    return levels;
  }
  std::vector<QualityEntry> day;
  DailyEntry entry;
  const std::int64_t taken = CountedCompleteEntries(reader.state);
  for (std::int64_t index = 0; index < taken; ++index) {
    if (ReadDailyEntry(reader, index, entry) != 0) {
      return levels;
    }
    day.push_back(QualityEntryOf(entry.record, entry.spectrum));
  }
  levels = LevelsOf(day);
  return levels;
}

std::vector<std::uint32_t> QualityJudge::Judge(const std::string& path,
                                               const std::vector<QualityEntry>& day) {
  const std::optional<DayLevels> previous = LevelsOfFile(PreviousDayPath(path));
  judged_ = JudgedBy(previous, limits_, reading_);
  levels_[path] = LevelsOf(day);  // for the day after, when it is read in this run too
  return QualityFlagsOf(day, previous, limits_, reading_);
}

int JudgeOpenFile(const DailyReader& reader, std::int64_t taken, const std::string& path,
                  QualityJudge& judge, std::vector<std::uint32_t>& masks) {
  std::vector<QualityEntry> day;
  DailyEntry entry;
  for (std::int64_t index = 0; index < taken; ++index) {
    errno = 0;
    if (ReadDailyEntry(reader, index, entry) != 0) {
      return 1;
    }
    day.push_back(QualityEntryOf(entry.record, entry.spectrum));
  }
  masks = judge.Judge(path, day);
  return 0;
}

}  // namespace brisel
