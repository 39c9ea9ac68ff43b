/*
 * Applies key=value text to a QualityLimits, judging each line on its own and going on after an
 * unusable one, so that a single run reports them all. Usable lines take effect as they are read,
 * so after a return of 2 `limits` may be partly changed. LoadQualityLimits puts the reading of the
 * file in front and returns before parsing when that fails.
 */
#include "inspect/quality/quality_limits.h"

#include <set>

#include "inspect/common/operator_note.h"
#include "inspect/common/small_text_file.h"
#include "platform/ascii_case.h"

namespace brisel {

int ParseQualityLimits(std::string_view text, const std::string& name, QualityLimits& limits) {
  int status = 0;
  std::set<std::string> given;
  ForEachTextLine(text, [&](int number, std::string_view line) {
    const auto refuse = [&](const std::string& why) {
      Tell(name + ":" + std::to_string(number), why);
      status = 2;
    };
    if (IsCommentOrBlank(line)) {
      return;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return refuse("not key=value");
    }
    const std::string_view key = TrimBlanks(line.substr(0, equals));
    const std::string_view value = TrimBlanks(line.substr(equals + 1));
    for (std::size_t k = 0; k < kQualityLimitKeyCount; ++k) {
      const QualityLimitKey& known = kQualityLimitKeys[k];
      if (!EqualsIgnoringCase(key, known.key)) {
        continue;
      }
      // The set holds the table's spelling, so keys that differ only in case count as one. The key
      // is noted before its value is tried: a second line for it is refused even when the first
      // had a bad value.
      if (!given.insert(known.key).second) {
        return refuse(std::string("\"") + known.key + "\" is given twice");
      }
      if (!SetQualityLimit(known.key, value, limits)) {
        return refuse(std::string("\"") + known.key + "\" takes " + known.what + ", not \"" +
                      std::string(value) + "\"");
      }
      return;
    }
    std::string keys;
    // Joins the keys as prose: a, b and c in the table give "a, b and c".
    for (std::size_t i = 0; i < kQualityLimitKeyCount; ++i) {
      keys += std::string(i == 0                           ? ""
                          : i + 1 == kQualityLimitKeyCount ? " and "
                                                           : ", ") +
              kQualityLimitKeys[i].key;
    }
    refuse("unknown key \"" + std::string(key) + "\"; the keys are " + keys);
  });
  return status;
}

int LoadQualityLimits(const std::string& path, QualityLimits& limits) {
  std::string text;
  std::string reason;
  if (ReadSmallTextFile(path, text, reason) != 0) {
    Tell(path, "cannot read this quality limits file: " + reason);
    return 2;
  }
  return ParseQualityLimits(text, path, limits);
}

}  // namespace brisel
