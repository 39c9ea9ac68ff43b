// The environment that puts the fault library (fault_preload.cpp) under a converter child with
// the faults asked for, and the counts the library writes at the child's exit.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

struct PreloadedFaults {
  bool noKinds = false;       // listings give no entry kinds
  std::string listedRegular;  // listings tell entries whose name holds it regular files
  int flockError = 0;         // every flock fails with this errno value (0: none)
  int unlinkHiddenError = 0;  // removing a hidden file fails with this errno value (0: none)
};

// Variables to set in the child. AddressSanitizer, which wants its library first, is told to
// let the fault library come before it.
inline std::vector<std::pair<std::string, std::string>> FaultEnvironment(
    const PreloadedFaults& faults, const std::string& log) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"LD_PRELOAD", BRISEL_FAULT_PRELOAD},
          {"BRISEL_TEST_NO_KINDS", faults.noKinds ? "1" : "0"},
          {"BRISEL_TEST_LISTED_REGULAR", faults.listedRegular},
          {"BRISEL_TEST_FLOCK_ERROR", std::to_string(faults.flockError)},
          {"BRISEL_TEST_UNLINK_HIDDEN_ERROR", std::to_string(faults.unlinkHiddenError)},
          {"BRISEL_TEST_LOG", log},
          {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
}

// How often `fault` ("listed", "regular", "flock" or "unlink") struck, from the log the library
// wrote at the child's exit; -1 when there is no log (the library was not in place).
inline long FaultCount(const std::string& log, const std::string& fault) {
  std::istringstream counts(ReadFile(log));
  std::string name;
  long count = 0;
  while (counts >> name >> count) {
    if (name == fault) {
      return count;
    }
  }
  return -1;
}

}  // namespace testsupport
