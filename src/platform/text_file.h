// Text-mode reading as the converter's files were written for: a CR LF pair reads as one LF and
// a lone CR stays, so files with either line end give the same lines. The C library's own line
// reads and scans then run on the translated stream, with all their quirks.
#pragma once

#include <string>

#include "platform/files.h"

// Opens the regular file `path` for text reading (see OpenRegularFile for what is refused).
// Returns a null handle on failure.
FileHandle OpenTextFile(const std::string& path);

// Reads one line as a 1024-byte line buffer with a limit of 1023 bytes reads it: at most 1022
// characters, the line end included when it fits, then a NUL. A longer line comes in pieces.
// Returns false at end of file or on a read error, the buffer then left as it was.
inline constexpr int TEXT_LINE_BUFFER = 1024;
bool ReadTextLine(std::FILE* file, char (&line)[TEXT_LINE_BUFFER]);
