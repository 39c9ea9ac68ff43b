// The record of converted inputs: for runs with "skip converted", every input file converted
// from one input root, known by its identity (size, modification and change times to the
// nanosecond, file number), with the daily file its entry went into. A later run passes over a
// file whose identity matches a trusted entry without opening it. The record never decides
// alone what a daily file holds: whatever makes an entry doubtful (a lost, damaged or foreign
// record, a daily file that shrank or was replaced, a file seen within 2 s of its last change)
// makes the file read again, and skip converted decides what is appended.
//
// The file is an append-only journal of checksummed frames (docs/converted-inputs-format.md),
// held locked by one run at a time, written in batches after the daily files they name are on
// disk, and rewritten whole (a temporary, then a rename) when it holds more than it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "platform/file_status.h"
#include "platform/update_file.h"

namespace brisel {

// A file whose modification time is less than this before the moment its status was taken (or
// after it) is read again by the next run: a change within the same tick of the file system's
// clock (2 s on FAT) would leave its identity as it was.
inline constexpr std::int64_t CONVERTED_RACY_NS = 2'000'000'000;

// The first bytes of a file whose digest is kept, to know a copy of it (every file of a copied
// archive has a new file number and change time) without reading it whole.
inline constexpr std::size_t CONVERTED_HEAD_BYTES = 4096;

// What a check found of an input file.
enum class InputVerdict {
  kNew,          // no entry for its path: read it
  kUnchanged,    // its identity is the one recorded, and the entry is trusted: pass it over
  kChanged,      // converted before, but its identity is another now: read it
  kDoubtful,     // its identity is the one recorded, but the entry is not trusted (seen within
                 // CONVERTED_RACY_NS of its modification, or its daily file shrank, was replaced
                 // or was not on disk when recorded): read it
  kCompareHead,  // same size and modification time, a new file number and change time, in a
                 // directory made anew (a copy of the input): compare the digest of its first
                 // bytes with `head`, pass it over when equal (Confirmed), read it otherwise
};

struct InputCheck {
  InputVerdict verdict = InputVerdict::kNew;
  std::uint64_t head = 0;  // kCompareHead: the recorded digest (ReadHeadDigest)
  bool racy = false;       // kDoubtful for no other reason than the racy span: an entry that
                           // goes in again means the file changed
};

// A directory of the input tree, as the record names it.
using InputDirectory = std::uint32_t;

// What a walk carries with a file it hands on to be read while a record is kept.
struct InputSeen {
  bool tracked = false;  // the file was checked: record it once its entry is in its daily file
  InputCheck check;
  InputDirectory directory = 0;
  std::uint32_t entry = 0;            // the record's entry of the file (Lookup), 0: a new file
  bool statusTaken = false;           // `status` and `observedNs` hold what was taken
  FileStatus status;                  // taken before the file is read
  std::int64_t observedNs = 0;        // the clock before the status was taken
  std::optional<std::uint64_t> head;  // ReadHeadDigest of the file, when it was had
  bool sameHead = false;              // kCompareHead, and the digests are equal: not read
};

// The digest of the first CONVERTED_HEAD_BYTES bytes of the regular file `path` (all of a
// shorter one), with the status of the file opened. Returns 0 and fills `digest` and `status`,
// or 1 when the file cannot be opened or read.
[[nodiscard]] int ReadHeadDigest(const std::string& path, std::uint64_t& digest,
                                 FileStatus& status);

// The record of one input root. Every member may be called from any thread; calls are taken
// one at a time.
//
// A night: EnterDirectory for each directory walked, Lookup and Check for each file met;
// Converted for each file whose entry is in its daily file (appended or found there),
// Confirmed for a kCompareHead file whose digest matched; EndScan at the end. A watch: Check
// and Converted by relative path as files settle, Forget for a file removed, Flush after each
// batch (what it wrote survives a kill or a power loss; what was not flushed is read again by
// the next run), BeginScan and EndScan around each rescan, which drop what is gone and keep
// memory and file within twice what the input holds. References from EnterDirectory and
// Lookup hold until the next EndScan or Flush, which may renumber them.
class ConvertedInputs {
 public:
  // The record of converting the input directory `inputRoot` into `outputRoot` with `config`
  // (kept by reference): <outputRoot>/.brisel/converted-<16 hex digits of the input root>. Used
  // only when skip converted is on. What it holds is loaded when it was made for the same input
  // root, output root and configuration (else it is made anew); its trusted part is what lies
  // before the first damaged frame, and an entry whose daily file is missing, shorter than
  // recorded or another file is doubtful. It stays locked until the object goes: a second run
  // at once works without it. Standard error says why a record cannot be kept (a reason, or in
  // use by another run), and when one was damaged or made for another configuration; Active()
  // is then what tells whether checks can pass anything over.
  ConvertedInputs(const ConverterConfig& config, const std::string& inputRoot,
                  const std::string& outputRoot);
  ConvertedInputs(const ConvertedInputs&) = delete;
  ConvertedInputs& operator=(const ConvertedInputs&) = delete;
  // Lets go of the record's lock. Writes nothing: end with EndScan or Flush, then Close.
  ~ConvertedInputs();

  // True when the record is loaded and kept: checks may pass files over and conversions are
  // recorded. False without skip converted, or when the record cannot be had.
  [[nodiscard]] bool Active() const;
  // The record's file, empty when there is none.
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Files the record held when it was opened (the files converted from this input before).
  [[nodiscard]] std::int64_t Recorded() const { return recorded_; }
  // The failures to write the record that were said on standard error, each with its file and
  // the system's reason: its directory or file that could not be made, a write, truncate,
  // sync, rename or unlink of it that failed, and a daily file it names that could not be
  // flushed to disk. Each fails the run, whose conversion they leave as it is: what the record
  // could not keep is read again by the next run. Its opening, lock and reading (a record in
  // use, damaged, or that cannot be read) cost a reading of every file, and fail nothing.
  [[nodiscard]] int WriteFailures() const;

  // The directory `relativePath` of the input tree ("" the root, "2017/0505" below it; "/"
  // joins the parts) with its status: a directory whose file number is another than recorded
  // (under the full identity) was made anew, and its copied files are compared by their first
  // bytes. Returns the directory's reference for Check and Converted.
  [[nodiscard]] InputDirectory EnterDirectory(std::string_view relativePath,
                                              const FileStatus& status);
  // The file `name` of `directory`, with `status` taken now: what to do with it (see
  // InputVerdict). The entry counts as seen in this scan.
  [[nodiscard]] InputCheck Check(InputDirectory directory, std::string_view name,
                                 const FileStatus& status);
  // The record's entry for the file `name` of `directory`, 0 when it holds none (the file is
  // then new, whatever its status). A walk in the order of the last one finds each entry right
  // after the one before, without a search. Valid until the next EndScan or Flush.
  [[nodiscard]] std::uint32_t Lookup(InputDirectory directory, std::string_view name);
  // Check of the file of `entry` (from Lookup, not 0).
  [[nodiscard]] InputCheck Check(std::uint32_t entry, const FileStatus& status);
  // Check of `relativePath` ("2017/0505/M0000001.BIN"), for a caller that does not walk.
  [[nodiscard]] InputCheck Check(std::string_view relativePath, const FileStatus& status);

  // Records that the file `name` of `directory`, whose status was `status` as taken when the
  // clock read `observedNs` (before the status query), has its entry in `dailyFile` (its path
  // as the writer names it, under the output root), `appended` by this process (else found
  // there): `head` its ReadHeadDigest, when it was had. Written out in batches; a batch that
  // fills up is flushed here.
  void Converted(InputDirectory directory, std::string_view name, const FileStatus& status,
                 std::int64_t observedNs, std::optional<std::uint64_t> head,
                 const std::string& dailyFile, bool appended);
  void Converted(std::string_view relativePath, const FileStatus& status, std::int64_t observedNs,
                 std::optional<std::uint64_t> head, const std::string& dailyFile, bool appended);
  // A kCompareHead file whose first bytes matched: its new identity replaces the recorded one.
  void Confirmed(InputDirectory directory, std::string_view name, const FileStatus& status,
                 std::int64_t observedNs);
  // The file is gone (a watch saw it removed): its entry is dropped.
  void Forget(std::string_view relativePath);

  // Starts a scan of the whole input: no entry counts as seen.
  void BeginScan();
  // Ends a scan. With `prune`, every entry not seen since BeginScan (or the opening) is dropped
  // (its file is gone); give it only for a scan that walked the whole input without a failed
  // listing. Then flushes, and rewrites the record whole when dropped entries or replaced ones
  // make up most of it. Returns 0, or 1 when the record could not be written (said on standard
  // error; the next run then reads again what this one recorded).
  [[nodiscard]] int EndScan(bool prune);
  // Closes the record's file, letting go of its lock, after the last EndScan or Flush; nothing
  // is recorded from then on. Returns 0, or 1 when the close failed (said, and counted in
  // WriteFailures).
  [[nodiscard]] int Close();
  // Writes what was recorded since the last flush: first each daily file appended to for it is
  // flushed to disk (so that the record never names an entry a power loss could take back),
  // then the batch is appended to the record in one write. Returns 0, or 1 as EndScan.
  [[nodiscard]] int Flush();

 private:
  struct InputEntry {
    std::int64_t size;
    std::int64_t modifiedNs;
    std::int64_t changedNs;
    std::uint64_t inode;
    std::uint64_t head;       // digest of the first bytes, when flags say it is known
    std::uint32_t directory;  // index into directories_
    std::uint32_t daily;      // index into dailies_
    std::uint32_t nameAt;     // the name: names_ from here
    std::uint16_t nameSize;
    std::uint8_t flags;  // INPUT_FLAG_* of the record's format
    std::uint8_t state;  // seen in this scan, dropped
  };
  struct Directory {
    std::string path;                // relative to the input root
    std::uint64_t inode = 0;         // as last seen (0: not known)
    std::uint64_t writtenInode = 0;  // as the record's file holds it
    bool madeAnew = false;           // its file number changed since it was recorded
  };
  struct Daily {
    std::string name;  // relative to the output root
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    bool trusted = false;   // on disk when recorded, and at least as long and the same file now
    bool dirty = false;     // named by the batch being gathered
    bool appended = false;  // and appended to for it: flushed to disk before it is written
  };

  void Open(const std::string& inputRoot, const std::string& outputRoot);
  [[nodiscard]] int OpenFile();
  [[nodiscard]] int Load();
  [[nodiscard]] int ParseFrames(const std::string& bytes, std::size_t from);
  [[nodiscard]] int ApplyFrame(std::uint32_t type, std::string_view payload);
  void StartAnew(const char* why);
  void CheckDailyFiles();
  void Deactivate(const std::string& why);
  // Says `why`, a failure to write the record, counts it and keeps nothing more.
  void FailWrite(const std::string& why);
  [[nodiscard]] std::uint32_t DirectoryOf(std::string_view relativePath);
  [[nodiscard]] std::uint32_t DailyOf(const std::string& dailyFile, bool appended);
  [[nodiscard]] std::uint32_t Find(std::uint32_t directory, std::string_view name) const;
  [[nodiscard]] std::uint32_t Insert(std::uint32_t directory, std::string_view name);
  void Rehash(std::size_t entries);
  [[nodiscard]] std::string_view NameOf(const InputEntry& entry) const;
  [[nodiscard]] InputCheck CheckEntry(const InputEntry& entry, const FileStatus& status) const;
  void Record(std::uint32_t directory, std::string_view name, const FileStatus& status,
              std::int64_t observedNs, std::optional<std::uint64_t> head, std::uint32_t daily);
  void AppendInputFrame(const InputEntry& entry);
  void AppendGoneFrame(std::uint32_t directory, std::string_view name);
  [[nodiscard]] int FlushLocked();
  [[nodiscard]] int WriteBatch(const std::string& batch);
  [[nodiscard]] int Compact();
  [[nodiscard]] int WriteSnapshot(const std::string& name, std::int64_t& written) const;
  void Renumber(const std::vector<std::uint32_t>& directoryIds,
                const std::vector<std::uint32_t>& dailyIds);
  [[nodiscard]] std::string HeaderBytes() const;

  const ConverterConfig& config_;
  std::string path_;
  std::string inputRoot_;   // canonical
  std::string outputRoot_;  // canonical
  std::string outputPath_;  // as given, the prefix of the writer's daily file names
  std::int64_t recorded_ = 0;
  mutable std::mutex mutex_;
  bool active_ = false;
  UpdateFile file_;           // locked while held
  std::int64_t fileEnd_ = 0;  // bytes of good frames in the file
  std::int64_t frames_ = 0;   // input and gone frames in the file
  std::vector<InputEntry> entries_;
  std::string names_;                 // the entries' names, back to back
  std::vector<std::uint32_t> slots_;  // open addressing: entry index + 1, 0 empty
  std::uint32_t next_ = 0;            // the entry after the one found last
  std::int64_t live_ = 0;             // entries not dropped
  std::vector<Directory> directories_;
  std::uint32_t directoriesInFile_ = 0;  // directories the file holds a frame of: the first ones
  std::unordered_map<std::string, std::uint32_t> directoryIds_;
  std::vector<Daily> dailies_;
  std::unordered_map<std::string, std::uint32_t> dailyIds_;
  std::string batch_;  // input and gone frames not yet written
  std::int64_t batchFrames_ = 0;
  bool pruned_ = false;  // entries were dropped since the record was last rewritten
  int writeFailures_ = 0;
};

}  // namespace brisel
