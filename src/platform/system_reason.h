// What the converter tells the operator: its log on standard output, whose texts never change,
// and, beside it, the system's reason for a failure on standard error. Both go either straight
// to the streams or, while a FileReport is being captured on the calling thread, into that
// report, to be printed later in its place (a worker thread reads a file; the thread that keeps
// the walk's order prints what the read said).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// What was printed while one file was read, in order.
struct FileReport {
  struct Piece {
    int stream;        // 1 standard output, 2 standard error
    std::string text;  // exactly as it is to be written
  };
  std::vector<Piece> pieces;
};

// While it lives, everything the calling thread prints through the routines below goes into
// `report` instead of the streams. Captures nest: the innermost one receives.
class ReportCapture {
 public:
  explicit ReportCapture(FileReport& report);
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;
  ~ReportCapture();

 private:
  FileReport* previous_;
};

// Writes `report` to the streams in order; standard output is flushed before every piece for
// standard error, so the two streams keep their order on a shared terminal. Never fails.
void PrintReport(const FileReport& report);

// printf to standard output, or into the captured report.
[[gnu::format(printf, 1, 2)]] void ReportPrintf(const char* format, ...);

// puts to standard output (the text, then a newline), or into the captured report.
void ReportPuts(const char* line);

// Names the program in the lines below ("Brisel_Converter" until set). Call once from main.
void SetReasonProgramName(const char* name);

// The system's text for `error`, an errno value ("No such file or directory").
[[nodiscard]] std::string SystemReasonText(int error);

// Prints "<program>: <path>: <the system's text for `error`>\n" on standard error (or into the
// captured report), after flushing standard output so that the line follows the message
// printed there. `error` is an errno value. Never fails.
void PrintSystemReason(const std::string& path, int error);

// Prints "<program>: <text>\n" on standard error (or into the captured report), after flushing
// standard output. Control characters in `text` (the names it quotes) are written escaped, as
// EscapeControlCharacters does, so that a name cannot end the line and forge one of its own.
void PrintOperatorNote(const std::string& text);

// `text` with every control character written as an escape: "\n", "\r", "\t", or "\x" and two
// hexadecimal digits for each of its bytes ("\x1b", "\x7f", and "\xc2\x9b" for the C1 control
// U+009B, which terminals take for the start of a command as they take "\x1b["). The line and
// paragraph separators U+2028 and U+2029 (log readers split lines there) and the bidirectional
// controls U+202A to U+202E and U+2066 to U+2069 (they reorder what a terminal shows) are
// escaped so too ("\xe2\x80\xa8"). A byte of no valid UTF-8 character (a Latin-1 name's "\xe9",
// a cut or overlong sequence) is escaped the same way, so that the line stays text for the
// terminal and the journal; every other character, a backslash and valid UTF-8 included, is
// written as it is.
[[nodiscard]] std::string EscapeControlCharacters(std::string_view text);

// The errno value of the first flush of standard output that failed before a line on standard
// error (above), 0 when none did. The C library drops what a failed flush could not write, so
// a later flush may succeed: the end of a run asks this to tell why its log is incomplete.
[[nodiscard]] int StandardOutputError();

}  // namespace brisel
