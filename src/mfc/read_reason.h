// Why an input file could not be read, told to the operator on standard error beside the
// reader's own message on standard output.
#pragma once

#include <cstdint>
#include <string>

namespace brisel {

// After a failed open of `path` for reading: "not a regular file" when the path is a directory,
// FIFO, device or socket, the system's reason `error` (an errno value) otherwise.
void ReportOpenReason(const std::string& path, int error);

// After a read of `path` that met the end of the file early: how many bytes the file holds and
// how many the part being read needed.
void ReportShortFile(const std::string& path, std::int64_t holds, std::int64_t needed);

// After a read of `path` that met an end after `read` bytes although the file held `length`
// bytes when it was opened (it was cut meanwhile): both counts and how many were needed.
void ReportFileCutWhileRead(const std::string& path, std::int64_t read, std::int64_t length,
                            std::int64_t needed);

}  // namespace brisel
