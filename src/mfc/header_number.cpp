#include "mfc/header_number.h"

#include <cassert>
#include <cstdint>
#include <limits>

namespace brisel {

namespace {

// The white space that "%d" skips before its number, in the C locale.
bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A text read from its start to its end or its first NUL, whichever comes first.
class Cursor {
 public:
  Cursor(const char* text, std::size_t size) : at_(text), end_(text + size) {}
  [[nodiscard]] bool AtEnd() const { return at_ == end_ || *at_ == '\0'; }
  [[nodiscard]] char Peek() const { return *at_; }
  void Next() { ++at_; }

 private:
  const char* at_;
  const char* end_;
};

// What "%d" stores for the digits of `magnitude` (`overflow` when they did not fit 64 bits):
// the 64-bit number, clamped to its range as the C library's strtol clamps its 64-bit long,
// then cut to an int as the scan's store cuts it. The width is fixed, not that of `long`, so
// that a Windows build (a 32-bit long) makes the same records.
int StoredValue(std::uint64_t magnitude, bool overflow, bool negative) {
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  if (overflow || magnitude > largest + (negative ? 1 : 0)) {
    return static_cast<int>(negative ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max());
  }
  // Both conversions keep the low bits, so the negation is right up to the magnitude of
  // the smallest 64-bit number.
  const auto value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
  return static_cast<int>(value);  // the low bits, as the C library's store to an int keeps
}

// One "%d": 1 with `number` stored, 0 when no digits come (the scan fails there), -1 when the
// text ends before anything but white space.
int ScanNumber(Cursor& cursor, int& number) {
  while (!cursor.AtEnd() && IsScanSpace(cursor.Peek())) {
    cursor.Next();
  }
  if (cursor.AtEnd()) {
    return -1;
  }
  const bool negative = cursor.Peek() == '-';
  if (negative || cursor.Peek() == '+') {
    cursor.Next();
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  bool digits = false;
  for (; !cursor.AtEnd() && IsDigit(cursor.Peek()); cursor.Next()) {
    const auto digit = static_cast<std::uint64_t>(cursor.Peek() - '0');
    digits = true;
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (!digits) {
    return 0;
  }
  number = StoredValue(magnitude, overflow, negative);
  return 1;
}

}  // namespace

int ScanThreeNumbers(const char* text, std::size_t size, char separator, int& first, int& second,
                     int& third) {
  assert(!IsScanSpace(separator) && separator != '%' && separator != '\0');
  Cursor cursor(text, size);
  int* const numbers[] = {&first, &second, &third};
  int stored = 0;
  for (int* const number : numbers) {
    // The separator must follow the number before it at once: its directive skips nothing.
    if (stored > 0) {
      if (cursor.AtEnd() || cursor.Peek() != separator) {
        return stored;
      }
      cursor.Next();
    }
    const int scanned = ScanNumber(cursor, *number);
    if (scanned != 1) {
      // The end of the text before any number is the scan's end-of-input result.
      return stored == 0 && scanned < 0 ? -1 : stored;
    }
    ++stored;
  }
  return stored;
}

}  // namespace brisel
