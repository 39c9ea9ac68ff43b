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
[[nodiscard]] std::uint64_t EntryHash(std::span<const std::byte> record,
                                      std::span<const std::byte> spectrum);

// The spectrum bytes at each end that EntryFingerprint takes.
inline constexpr std::size_t ENTRY_FINGERPRINT_ENDS = 64;

// A quicker fingerprint of the same entry, for finding it among the entries of a daily file:
// the record and the first and last ENTRY_FINGERPRINT_ENDS bytes of the spectrum (the whole of
// a shorter one). Equal entries have equal fingerprints; measurements whose records are equal
// and whose spectra differ only between their ends share one, and are told apart by their
// bytes. `spectrumSize` is the spectrum's whole size, of which `first` and `last` are its ends
// (each the whole spectrum when it is no longer than two ends). Never fails.
[[nodiscard]] std::uint64_t EntryFingerprint(std::span<const std::byte> record,
                                             std::span<const std::byte> first,
                                             std::span<const std::byte> last,
                                             std::size_t spectrumSize);

// EntryFingerprint of an entry whose spectrum lies whole in memory.
[[nodiscard]] std::uint64_t EntryFingerprint(std::span<const std::byte> record,
                                             std::span<const std::byte> spectrum);

}  // namespace brisel
