// Linked only into the test copies of the programs (see fault_arming.h): arms the platform's
// fault harness from BRISEL_TEST_FAULT before main runs and writes its counts to
// BRISEL_TEST_FAULT_LOG at exit. A plan that cannot be read ends the program with status 125,
// so that a test never takes a run without its fault for one with it.
#include "fault_arming.h"

#include <cstdio>
#include <cstdlib>

namespace {

class ArmFromEnvironment {
 public:
  ArmFromEnvironment() {
    const char* text = std::getenv(testsupport::FAULT_PLAN_VARIABLE);
    if (text == nullptr) {
      return;
    }
    brisel::FaultPlan plan;
    if (!testsupport::ParseFaultPlan(text, plan)) {
      std::fprintf(stderr, "%s=%s is no fault plan (KINDS:N:ERRNO[:persistent])\n",
                   testsupport::FAULT_PLAN_VARIABLE, text);
      std::_Exit(125);
    }
    brisel::ArmFaults(plan);
  }
  ArmFromEnvironment(const ArmFromEnvironment&) = delete;
  ArmFromEnvironment& operator=(const ArmFromEnvironment&) = delete;

  ~ArmFromEnvironment() {
    const char* log = std::getenv(testsupport::FAULT_LOG_VARIABLE);
    if (log == nullptr) {
      return;
    }
    brisel::DisarmFaults();
    const brisel::FaultCounts counts = brisel::FaultCountsSoFar();
    std::FILE* file = std::fopen(log, "w");
    if (file == nullptr) {
      return;
    }
    std::fprintf(file, "counted %lld\nstruck %lld\nfirst-struck %s\n",
                 static_cast<long long>(counts.counted), static_cast<long long>(counts.struck),
                 brisel::FaultCallName(counts.firstStruck));
    for (int kind = 0; kind < brisel::FAULT_CALL_KINDS; ++kind) {
      std::fprintf(file, "%s %lld\n", brisel::FaultCallName(static_cast<brisel::FaultCall>(kind)),
                   static_cast<long long>(counts.byCall[kind]));
    }
    [[maybe_unused]] const int closed = std::fclose(file);  // a lost log fails the test reading it
  }
};

const ArmFromEnvironment arming;

}  // namespace
