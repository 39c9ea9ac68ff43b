// The quality flags of daily files as the modes read them: each file's entries are judged as
// one day, against the dark and offset levels of the day before, whose daily file is found by
// name (PreviousDayPath) and read once a run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inspect/quality/quality_flags.h"
#include "record/daily_reader.h"

namespace brisel {

class QualityJudge {
 public:
  QualityJudge(QualityLimits limits, QualityReading reading)
      : limits_(std::move(limits)), reading_(reading) {}

  // The masks of `day`, the entries a mode takes of the daily file `path` in file order.
  // Reads the day before's daily file, under its shared lock, when this run has not read it
  // yet; one that is missing or no daily file leaves the level flags unjudged. Prints nothing.
  [[nodiscard]] std::vector<std::uint32_t> Judge(const std::string& path,
                                                 const std::vector<QualityEntry>& day);

  // What the last Judge could judge.
  [[nodiscard]] const QualityJudged& Judged() const { return judged_; }
  [[nodiscard]] const QualityLimits& Limits() const { return limits_; }
  [[nodiscard]] const QualityReading& Reading() const { return reading_; }

 private:
  [[nodiscard]] std::optional<DayLevels> LevelsOfFile(const std::string& path);

  QualityLimits limits_;
  QualityReading reading_;
  QualityJudged judged_;
  std::map<std::string, std::optional<DayLevels>> levels_;  // by path, as read or judged
};

// The masks of the first `taken` entries of the open daily file `reader` holds, judged by
// `judge` as the day of `path`. Returns 0, or 1 when an entry cannot be read (errno tells why;
// 0 when the file ended early, or the spectrum's memory cannot be had). Prints nothing.
[[nodiscard]] int JudgeOpenFile(const DailyReader& reader, std::int64_t taken,
                                const std::string& path, QualityJudge& judge,
                                std::vector<std::uint32_t>& masks);

}  // namespace brisel
