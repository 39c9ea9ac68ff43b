#include "record/entry_hash.h"

#include <functional>
#include <string_view>

namespace brisel {

namespace {

std::uint64_t HashBytes(std::span<const std::byte> bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::uint64_t EntryHash(std::span<const std::byte> record, std::span<const std::byte> spectrum) {
  // Two parts hashed apart and mixed, so that the parts' places in memory do not matter.
  const std::uint64_t first = HashBytes(record);
  const std::uint64_t second = HashBytes(spectrum);
  return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

}  // namespace brisel
