#include "platform/system_reason.h"

#include <cstdio>
#include <cstring>

namespace {

const char* programName = "Brisel_Converter";

}  // namespace

void SetReasonProgramName(const char* name) { programName = name; }

void PrintSystemReason(const std::string& path, int error) {
  PrintOperatorNote(path + ": " + std::strerror(error));
}

void PrintOperatorNote(const std::string& text) {
  // A failed flush only loses the ordering of the two streams; the line itself still goes out.
  [[maybe_unused]] const int flushed = std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", programName, text.c_str());
}
