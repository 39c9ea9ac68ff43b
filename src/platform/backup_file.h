// Backup copies of a file about to be changed in place: the copy appears under its name whole
// and flushed to disk, or not at all, and never replaces anything of that name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hidden_file.h"
#include "platform/update_file.h"

namespace brisel {

// Copies the first `length` bytes of the open file `source` to the new file `path`, with the
// permission bits of `source`. The copy is written under a hidden name beside `path`, flushed to
// disk and only then linked under `path`. kExists when anything of that name exists already
// (nothing is written); kFailed for any other failure (nothing is left behind, errno telling
// why); kCreated when the copy is in place and on disk, with `temporaryLeft` naming its hidden
// temporary when that could not be removed (RemoveStaleTemporaries of a later run takes it).
[[nodiscard]] NewFileOutcome CopyToNewFile(const UpdateFile& source, std::int64_t length,
                                           const std::string& path);

}  // namespace brisel
