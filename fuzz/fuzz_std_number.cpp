// Fuzzes the number scan of STD spectrum lines against the C library it stands in for: on any
// text, ScanFloat must store exactly the bits that sscanf(text, "%f") stores, or store nothing
// when sscanf stores nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "mfc/std_number.h"

using brisel::ScanFloat;

namespace {

std::uint32_t Bits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A value neither scan can produce from text, so that "stored nothing" shows.
float Untouched() {
  const std::uint32_t bits = 0x7fbadbadu;  // a signalling NaN with its own payload
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string Hex(float value) {
  char text[16] = {};
  const int length = std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(Bits(value)));
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzsupport::AsText(data, size);
  const std::string terminated(text);
  float expected = Untouched();
  const bool libraryStored = std::sscanf(terminated.c_str(), "%f", &expected) == 1;
  float scanned = Untouched();
  const bool stored = ScanFloat(text, scanned);
  if (stored != libraryStored || Bits(scanned) != Bits(expected)) {
    fuzzsupport::Fail("ScanFloat gives " + std::string(stored ? "" : "no value, ") + Hex(scanned) +
                      ", sscanf gives " + std::string(libraryStored ? "" : "no value, ") +
                      Hex(expected));
  }
  return 0;
}
