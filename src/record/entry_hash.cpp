#include "record/entry_hash.h"

#include <bit>
#include <cstring>

namespace brisel {

namespace {

// Sixteen bytes at a time: the two halves, each mixed with a constant of its lane, multiplied
// to 128 bits and folded; four lanes side by side. A few bytes a cycle, and every input bit
// reaches every output bit through the final mix.
constexpr std::uint64_t kSecret[8] = {
    0xBE4BA423396CFEB8ULL, 0x1CAD21F72C81017CULL, 0xDB979083E96DD4DEULL, 0x1F67B3B7A4A44072ULL,
    0x78E5C0CC4EE679CBULL, 0x2172FFCC7DD05A82ULL, 0x8E2443F7744608B8ULL, 0x4C263A81E69035E0ULL};
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

std::uint64_t Load(const std::byte* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

__extension__ using Wide = unsigned __int128;  // GCC and Clang, every 64-bit target here

std::uint64_t Fold(std::uint64_t a, std::uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t Mix(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime1;
  hash ^= hash >> 32;
  return hash;
}

// One lane's step over 16 bytes at `at`. The second half is added as well, so that a half
// equal to its constant still counts.
std::uint64_t Step(std::uint64_t lane, const std::byte* at, std::uint64_t low, std::uint64_t high) {
  const std::uint64_t second = Load(at + 8);
  return lane + Fold(Load(at) ^ low, second ^ high) + second;
}

std::uint64_t HashBytes(std::span<const std::byte> bytes, std::uint64_t seed) {
  const std::byte* at = bytes.data();
  const std::byte* const end = at + bytes.size();
  // Four lanes in four variables, so that they stay in registers.
  std::uint64_t a = seed;
  std::uint64_t b = seed ^ kPrime1;
  std::uint64_t c = seed ^ kPrime2;
  std::uint64_t d = ~seed;
  for (; end - at >= 64; at += 64) {
    a = Step(a, at, kSecret[0], kSecret[1]);
    b = Step(b, at + 16, kSecret[2], kSecret[3]);
    c = Step(c, at + 32, kSecret[4], kSecret[5]);
    d = Step(d, at + 48, kSecret[6], kSecret[7]);
  }
  std::uint64_t hash = static_cast<std::uint64_t>(bytes.size()) * kPrime1;
  hash = Fold(hash ^ a, kSecret[0] ^ kPrime2);
  hash = Fold(hash ^ b, kSecret[1] ^ kPrime2);
  hash = Fold(hash ^ c, kSecret[2] ^ kPrime2);
  hash = Fold(hash ^ d, kSecret[3] ^ kPrime2);
  for (; end - at >= 8; at += 8) {
    hash = Fold(hash ^ Load(at), kSecret[4] ^ kPrime1);
  }
  std::uint64_t last = 0;
  if (at != end) {  // an empty part may have no memory at all
    std::memcpy(&last, at, static_cast<std::size_t>(end - at));
  }
  return Mix(Fold(hash ^ last, kSecret[5]) + static_cast<std::uint64_t>(end - at));
}

}  // namespace

std::uint64_t EntryHash(std::span<const std::byte> record, std::span<const std::byte> spectrum) {
  // Two parts hashed apart and mixed, so that the parts' places in memory do not matter.
  const std::uint64_t first = HashBytes(record, 0);
  const std::uint64_t second = HashBytes(spectrum, first);
  return Mix(first ^ std::rotl(second, 17));
}

std::uint64_t EntryFingerprint(std::span<const std::byte> record, std::span<const std::byte> first,
                               std::span<const std::byte> last, std::size_t spectrumSize) {
  const std::uint64_t seed = HashBytes(record, spectrumSize);
  if (spectrumSize <= 2 * ENTRY_FINGERPRINT_ENDS) {
    return Mix(seed ^ std::rotl(HashBytes(first, seed), 29));
  }
  return Mix(seed ^ std::rotl(HashBytes(first, seed), 29) ^ std::rotl(HashBytes(last, ~seed), 41));
}

std::uint64_t EntryFingerprint(std::span<const std::byte> record,
                               std::span<const std::byte> spectrum) {
  if (spectrum.size() <= 2 * ENTRY_FINGERPRINT_ENDS) {
    return EntryFingerprint(record, spectrum, spectrum, spectrum.size());
  }
  return EntryFingerprint(record, spectrum.first(ENTRY_FINGERPRINT_ENDS),
                          spectrum.last(ENTRY_FINGERPRINT_ENDS), spectrum.size());
}

}  // namespace brisel
