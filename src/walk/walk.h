// The input walk: one file, or a directory tree visited depth-first in the order the platform
// lists it. Every file goes to the reader the configuration selects; every measurement read
// goes to its daily file. Prints "Enter %s\n" for each directory and "Process %s\n" for each file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "config/config.h"
#include "record/record.h"

// Walks `path`: a directory is entered and its entries not beginning with "." are walked in
// turn as "%s/%s" of the path and the name; anything else is read and, when the reader accepts
// it, appended under `outputPath`. A directory already being walked higher up the same branch
// (reached again through a link) is entered and skipped with a message. Returns 0 when every
// path was examined, every listing read and every file read and written without a message,
// 1 otherwise (the walk itself always goes on to its end).
int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath);

// What a walk did, for the operator's end-of-run line. Every count is exact.
struct WalkSummary {
  std::int64_t filesRead = 0;          // files given to a reader (each with its "Process" line)
  std::int64_t entriesAppended = 0;    // entries appended to daily files
  std::int64_t entriesSkipped = 0;     // entries found counted already (skip converted)
  std::int64_t filesWithMessage = 0;   // files whose reading or writing printed a message
  std::int64_t dailyFilesTouched = 0;  // distinct daily files at least one entry went into
  std::int64_t namesIgnored = 0;       // entries not walked for their "ignore names" pattern
  double seconds = 0.0;                // elapsed time of the walk
  int stopSignal = 0;                  // the signal that stopped the walk early, 0 if none
};

// ProcessPath, filling `summary`. The walk also stops early, between two files and never
// inside an append, once a stop signal has come (see platform/stop_signal.h); the kept daily
// file is then closed as at the end. The system's reason for a path that cannot be examined or
// listed, and for every failed daily-file operation, goes to standard error.
int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, WalkSummary& summary);

// ProcessPath on `threads` threads: with more than one, worker threads read and parse files
// ahead of the walk while the calling thread prints and appends everything in walk order, so
// that standard output, standard error (the elapsed time aside), the result and every daily
// file are those of the run on one thread, a run stopped by a signal included (its appends a
// prefix of the one-thread run's). Directories, files reached through links and the output
// tree are read at their turn; with 1 thread, when the output directory lies inside the input
// tree, or when the threads cannot be had, no thread is started. The form above takes
// ConverterThreadCount().
int ProcessPath(const ConverterConfig& config, const std::string& path,
                const std::string& outputPath, int threads, WalkSummary& summary);

// The summary as one line of text, without a line end.
std::string SummaryText(const WalkSummary& summary);

// 1 when `path` is a directory, 0 when it exists and is something else, -1 when its status
// cannot be obtained (no such path, no access, a dangling link).
int IsDirectory(const std::string& path);

// Prints "Process %s\n" for `path`, then reads it with the STD reader when `stdFormat` is 1 and
// with the binary reader otherwise, into `record` and `spectrum`. Returns the reader's result.
int ReadSpectrumFile(const ConverterConfig& config, int stdFormat, const std::string& path,
                     SpectrumRecord& record, std::span<float> spectrum);
