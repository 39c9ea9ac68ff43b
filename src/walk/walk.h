// The input walk: one file, or a directory tree visited depth-first in the order the platform
// lists it. Every file goes to the reader the configuration selects; every measurement read
// goes to its daily file. Prints "Enter %s\n" for each directory and "Process %s\n" for each file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/files.h"
#include "record/record.h"
#include "walk/converted_inputs.h"

// Walks `path`: a directory is entered and its entries not beginning with "." are walked in
// turn as "%s/%s" of the path and the name; anything else is read and, when the reader accepts
// it, appended under `outputPath`. A directory already being walked higher up the same branch
// (reached again through a link) is entered and skipped with a message. Returns 0 when every
// path was examined, every listing read and every file read and written without a message,
// 1 otherwise (the walk itself always goes on to its end).
[[nodiscard]] int ProcessPath(const ConverterConfig& config, const std::string& path,
                              const std::string& outputPath);

// 1 when `path` is a directory, 0 when it exists and is something else, -1 when its status
// cannot be obtained (no such path, no access, a dangling link).
[[nodiscard]] int IsDirectory(const std::string& path);

// Prints "Process %s\n" for `path`, then reads it with the STD reader when `stdFormat` is 1 and
// with the binary reader otherwise, into `record` and `spectrum`. Returns the reader's result.
// A reader that throws (the memory for its report cannot be had, say) fails the file: one line
// on standard error says why, and the result is 1. Prints through the report (see
// platform/system_reason.h).
[[nodiscard]] int ReadSpectrumFile(const ConverterConfig& config, int stdFormat,
                                   const std::string& path, SpectrumRecord& record,
                                   std::span<float> spectrum);

// ReadSpectrumFile of `path`, opened already as `opened` (OpenRegularFile), which the reader
// closes; when `opened` holds no open file, the reader opens `path` itself.
[[nodiscard]] int ReadSpectrumFile(const ConverterConfig& config, int stdFormat,
                                   const std::string& path, brisel::OpenedFile opened,
                                   SpectrumRecord& record, std::span<float> spectrum);

namespace brisel {

// What a walk did, for the operator's end-of-run line. Every count is exact, and the same at
// every thread count.
struct WalkSummary {
  std::int64_t filesRead = 0;             // files given to a reader (each with its "Process" line)
  std::int64_t filesUnchanged = 0;        // passed over: unchanged since they were converted
  std::int64_t changedAppended = 0;       // files converted before whose entry went in again
  std::int64_t entriesAppended = 0;       // entries appended to daily files
  std::int64_t entriesSkipped = 0;        // skip converted: counted in the daily file already
  std::int64_t copiesSkipped = 0;         // skip converted: equal to an entry this run appended
  std::int64_t appendedEqual = 0;         // appended although an equal entry was counted already
  std::int64_t filesWithMessage = 0;      // files whose reading or writing printed a message
  std::int64_t filesHitByToldReason = 0;  // of those, files whose output directory's reason
                                          // was told once for them all
  std::int64_t dailyFilesTouched = 0;     // distinct daily files at least one entry went into
  std::int64_t namesIgnored = 0;          // entries not walked for their "ignore names" pattern
  double seconds = 0.0;                   // elapsed time of the walk
  int stopSignal = 0;                     // the signal that stopped the walk early, 0 if none
};

// ProcessPath, filling `summary`. The walk also stops early once a stop signal has come (see
// platform/stop_signal.h): it takes up no further entry, and everything it handed on before is
// finished (read, appended, printed), so that a stopped run's standard output and appends are
// the beginning of the whole run's; a lock wait is cut short, its file not written. The
// system's reason for a path that cannot be examined or listed, and for every failed
// daily-file operation, goes to standard error; a reason that concerns a whole output
// directory is told once, at the first file it hits; any other file that ended with a message
// is named there once, with what was wrong. Without skip converted, a last line on standard
// error tells how many appended entries equal ones counted already. With skip converted over
// an input directory, the record of converted inputs (walk/converted_inputs.h) passes over the
// files unchanged since they were converted: they print nothing, and the summary counts them;
// a file converted before whose entry goes in again is said; and a whole walk over an input
// that holds no file, or fewer than half the files converted from it before, says so and
// returns 1.
[[nodiscard]] int ProcessPath(const ConverterConfig& config, const std::string& path,
                              const std::string& outputPath, WalkSummary& summary);

// ProcessPath on `threads` threads: with more than one, worker threads read, parse and append
// files, appends to different daily files at once and each daily file's in walk order, while
// everything is printed in walk order, so that standard output, standard error (the elapsed
// time aside), the result and every daily file are those of the run on one thread, a run
// stopped by a signal included. Files that may be daily files of this run (links, files with
// more than one name, the output tree) are read at their turn. With 1 thread, and when the
// output directory lies inside the input tree, no thread is started; when the threads cannot
// be had, the run says so on standard error and goes on with one. The form above takes
// ConverterThreadCount().
[[nodiscard]] int ProcessPath(const ConverterConfig& config, const std::string& path,
                              const std::string& outputPath, int threads, WalkSummary& summary);

// A conversion that goes on, for a watch: files of one input directory converted batch by
// batch as they settle, each as the walk converts a file it meets (passed over without a word
// when the record of converted inputs says it is unchanged, else read, printed and appended,
// in the order given), with the daily files kept open and the record kept throughout. Needs
// skip converted, which keeps the record.
class ConversionSession {
 public:
  // For the input directory `inputRoot` and the output directory `outputPath`, kept by
  // reference with `config`.
  ConversionSession(const ConverterConfig& config, const std::string& inputRoot,
                    const std::string& outputPath);
  ConversionSession(const ConversionSession&) = delete;
  ConversionSession& operator=(const ConversionSession&) = delete;
  // Lets go of everything without a word: end with Finish.
  ~ConversionSession();

  // Gets ready to convert on `threads` threads (fewer where the descriptor limit says so, which
  // is said). Returns 0; 1 when nothing can be converted (the allocation message printed); 2
  // when the record of converted inputs cannot be kept (standard error said why: another run
  // holds it, it cannot be written, skip converted is off).
  [[nodiscard]] int Start(int threads);

  // Converts `files`, paths relative to the input directory ("2017/0505/M0000001.BIN"), in this
  // order, and returns once every one is appended and printed and the record written; after a
  // stop signal, as a stopped walk does (the rest not taken up). `failed` gets the relative
  // paths of those that ended with a message. Returns 0, or 1 when a file ended with a message
  // or the record could not be written (said).
  [[nodiscard]] int Convert(const std::vector<std::string>& files,
                            std::vector<std::string>& failed);

  // The record, for a scan between batches (BeginScan, Check by relative path, EndScan).
  [[nodiscard]] ConvertedInputs& Record();

  // What was done since Start (the elapsed time not filled in).
  [[nodiscard]] WalkSummary Summary() const;

  // Ends: the daily files closed, the record written. `summary` gets what was done since Start.
  // Returns 0, or 1 when a daily file could not be closed or the record written (said).
  [[nodiscard]] int Finish(WalkSummary& summary);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The summary as one line of text, without a line end.
[[nodiscard]] std::string SummaryText(const WalkSummary& summary);

}  // namespace brisel
