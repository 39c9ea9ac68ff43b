// The fingerprint of one daily-file entry (record and spectrum), for finding entries that are
// byte-for-byte equal without comparing every pair: equal entries always have equal hashes, and
// a hash match is confirmed by comparing the bytes. Fast enough to take for every entry read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brisel {

// Hash of the entry whose bytes are `record` (the 1264-byte record image) followed by
// `spectrum` (its 4-byte values), the same whether the two parts lie apart in memory or back to
// back in a file. Never fails.
std::uint64_t EntryHash(std::span<const std::byte> record, std::span<const std::byte> spectrum);

}  // namespace brisel
