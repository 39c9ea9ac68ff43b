// Several blocks written back to back into a file opened for update, in as few requests as the
// platform allows: one request for a run of daily-file entries costs far less than one for
// each, since the system then fills whole pages at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/update_file.h"

// One block of a gathered write.
struct WritePart {
  const void* data;  // the bytes
  std::size_t size;  // how many
};

// Writes every part, in order and back to back, from `offset`. Counts as one write for
// FailWriteForTesting. Returns 0 on success, 1 when any part was not written (what was
// written of them then stays: the caller puts the file back).
int WriteGatheredAt(const UpdateFile& file, std::span<const WritePart> parts, std::int64_t offset);
