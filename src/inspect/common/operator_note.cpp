#include "inspect/common/operator_note.h"

#include "platform/system_reason.h"

namespace brisel {

// Standard error by the converter's own routine: it flushes standard output first and
// escapes the line; main names the program Brisel_Inspect.
void Tell(const std::string& path, const std::string& text) {
  PrintOperatorNote(path + ": " + text);
}

void Tell(const std::string& text) { PrintOperatorNote(text); }

}  // namespace brisel
