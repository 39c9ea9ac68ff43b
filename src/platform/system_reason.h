// The system's reason for a failed file operation, told to the operator on standard error.
// Standard output carries the specified log only; these lines go beside it.
#pragma once

#include <string>

// Names the program in the lines below ("Brisel_Converter" until set). Call once from main.
void SetReasonProgramName(const char* name);

// Prints "<program>: <path>: <the system's text for `error`>\n" on standard error, after
// flushing standard output so that the line follows the message printed there. `error` is an
// errno value. Never fails.
void PrintSystemReason(const std::string& path, int error);

// Prints "<program>: <text>\n" on standard error, after flushing standard output.
void PrintOperatorNote(const std::string& text);
