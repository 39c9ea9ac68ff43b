#include "mfc/read_reason.h"

#include "platform/files.h"
#include "platform/system_reason.h"

namespace brisel {

void ReportOpenReason(const std::string& path, int error) {
  const PathKind kind = QueryPath(path);
  if (kind == PathKind::kDirectory || kind == PathKind::kOther) {
    PrintOperatorNote(path + ": not a regular file");
    return;
  }
  PrintSystemReason(path, error);
}

void ReportShortFile(const std::string& path, std::int64_t holds, std::int64_t needed) {
  PrintOperatorNote(path + ": the file holds " + std::to_string(holds) +
                    (holds == 1 ? " byte, " : " bytes, ") + std::to_string(needed) + " needed");
}

void ReportFileCutWhileRead(const std::string& path, std::int64_t read, std::int64_t length,
                            std::int64_t needed) {
  PrintOperatorNote(path + ": the read ended after " + std::to_string(read) +
                    (read == 1 ? " byte" : " bytes") + " of the " + std::to_string(length) +
                    " the file held when it was opened (it was cut meanwhile), " +
                    std::to_string(needed) + " needed");
}

}  // namespace brisel
