// SHA-256 digests of files, for the provenance an export records of its inputs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/update_file.h"

namespace brisel {

// True when this build can compute digests.
[[nodiscard]] bool DigestsAvailable();

// The SHA-256 of the first `length` bytes of the open `file`, as 64 lower-case hex digits, into
// `hex`. Returns 0, or 1 when a read fails or comes short (errno then tells why, or is 0) or
// the build has no digests.
[[nodiscard]] int Sha256OfFile(const UpdateFile& file, std::int64_t length, std::string& hex);

}  // namespace brisel
