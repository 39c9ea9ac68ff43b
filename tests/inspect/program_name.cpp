// The inspector's lines on standard error carry the name its main gives the program; the tests
// of its parts run under that name too.
#include "platform/system_reason.h"

namespace {

[[maybe_unused]] const bool kNamed = (brisel::SetReasonProgramName("Brisel_Inspect"), true);

}  // namespace
