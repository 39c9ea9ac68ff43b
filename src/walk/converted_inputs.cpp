#include "walk/converted_inputs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <type_traits>

#include "platform/hidden_file.h"
#include "platform/output_file.h"
#include "platform/system_reason.h"
#include "record/entry_hash.h"

namespace brisel {

namespace {

// The record's file: a header, then frames. Every number little-endian, as it lies in memory.
static_assert(std::endian::native == std::endian::little);

inline constexpr char RECORD_MAGIC[8] = {'B', 'R', 'I', 'S', 'E', 'L', 'C', 'I'};
inline constexpr std::uint32_t RECORD_VERSION = 1;

struct RecordHeader {               // then the two roots, then the CRC-32 of all before
  char magic[8];                    // RECORD_MAGIC
  std::uint32_t version;            // RECORD_VERSION
  std::uint32_t headerBytes;        // this struct, both roots and the checksum
  std::uint64_t configFingerprint;  // ConfigFingerprint of the configuration
  std::uint32_t inputRootBytes;     // the canonical input root, without terminator
  std::uint32_t outputRootBytes;    // the canonical output root
};
static_assert(sizeof(RecordHeader) == 32);
static_assert(offsetof(RecordHeader, version) == 8 && offsetof(RecordHeader, headerBytes) == 12);
static_assert(offsetof(RecordHeader, configFingerprint) == 16);
static_assert(offsetof(RecordHeader, inputRootBytes) == 24);
static_assert(offsetof(RecordHeader, outputRootBytes) == 28);
static_assert(std::is_trivially_copyable_v<RecordHeader>);

struct FrameHead {             // then the payload, then the CRC-32 of head and payload
  std::uint32_t payloadBytes;  // the fixed part of its type and the name after it
  std::uint32_t type;          // FRAME_*
};
static_assert(sizeof(FrameHead) == 8 && offsetof(FrameHead, type) == 4);

inline constexpr std::uint32_t FRAME_DIRECTORY = 1;
inline constexpr std::uint32_t FRAME_DAILY = 2;
inline constexpr std::uint32_t FRAME_INPUT = 3;
inline constexpr std::uint32_t FRAME_GONE = 4;

struct DirectoryFrame {  // then its path relative to the input root
  std::uint32_t id;
  std::uint32_t reserved;
  std::uint64_t inode;
};
static_assert(sizeof(DirectoryFrame) == 16 && offsetof(DirectoryFrame, inode) == 8);

inline constexpr std::uint32_t DAILY_FLAG_NOT_ON_DISK = 1;  // the flush to disk failed

struct DailyFrame {  // then its name relative to the output root
  std::uint32_t id;
  std::uint32_t flags;  // DAILY_FLAG_*
  std::uint64_t inode;
  std::int64_t size;  // its length once the entries recorded with it were on disk
};
static_assert(sizeof(DailyFrame) == 24 && offsetof(DailyFrame, flags) == 4);
static_assert(offsetof(DailyFrame, inode) == 8 && offsetof(DailyFrame, size) == 16);

inline constexpr std::uint8_t INPUT_FLAG_RACY = 1;  // seen within CONVERTED_RACY_NS of a change
inline constexpr std::uint8_t INPUT_FLAG_HEAD = 2;  // `head` holds the digest

struct InputFrame {  // then the file's own name
  std::uint32_t directory;
  std::uint32_t daily;
  std::int64_t size;
  std::int64_t modifiedNs;
  std::int64_t changedNs;
  std::uint64_t inode;
  std::uint64_t head;
  std::uint32_t flags;  // INPUT_FLAG_*
  std::uint32_t reserved;
};
static_assert(sizeof(InputFrame) == 56);
static_assert(offsetof(InputFrame, daily) == 4 && offsetof(InputFrame, size) == 8);
static_assert(offsetof(InputFrame, modifiedNs) == 16 && offsetof(InputFrame, changedNs) == 24);
static_assert(offsetof(InputFrame, inode) == 32 && offsetof(InputFrame, head) == 40);
static_assert(offsetof(InputFrame, flags) == 48);

struct GoneFrame {  // then the file's own name
  std::uint32_t directory;
  std::uint32_t reserved;
};
static_assert(sizeof(GoneFrame) == 8);

// Limits that a sound frame keeps; anything beyond is damage.
inline constexpr std::uint32_t RECORD_LONGEST_NAME = 65535;
inline constexpr std::uint32_t RECORD_LONGEST_PAYLOAD = 1 << 20;
inline constexpr std::uint32_t RECORD_MOST_IDS = 1u << 28;

inline constexpr std::size_t RECORD_READ_CHUNK = std::size_t{1} << 20;
// A batch is written once it holds this much, so that a killed run loses little and memory
// stays bounded.
inline constexpr std::size_t RECORD_BATCH_BYTES = std::size_t{1} << 20;

inline constexpr std::uint8_t STATE_SEEN = 1;
inline constexpr std::uint8_t STATE_DROPPED = 2;

// CRC-32 as zlib, gzip and PNG have it (reflected, polynomial 0xEDB88320), so that any
// language's zlib checks a frame; eight bytes a step through eight tables.
constexpr auto kCrcTables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0xEDB88320u : 0);
    }
    tables[0][byte] = crc;
  }
  for (std::size_t table = 1; table < 8; ++table) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const std::uint32_t before = tables[table - 1][byte];
      tables[table][byte] = (before >> 8) ^ tables[0][before & 0xff];
    }
  }
  return tables;
}();

std::uint32_t Checksum(std::string_view bytes) {
  const auto& t = kCrcTables;
  std::uint32_t crc = 0xffffffffu;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, at += 8) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + 4, 4);
    low ^= crc;
    crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24] ^
          t[3][high & 0xff] ^ t[2][(high >> 8) & 0xff] ^ t[1][(high >> 16) & 0xff] ^
          t[0][high >> 24];
  }
  for (; left > 0; --left, ++at) {
    crc = (crc >> 8) ^ t[0][(crc ^ *at) & 0xff];
  }
  return ~crc;
}

// A 64-bit digest, for names and heads, where no other program needs to compute it.
std::uint64_t Digest(std::string_view bytes) {
  return EntryHash(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), {});
}

template <typename T>
void AppendImage(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T ImageAt(std::string_view bytes, std::size_t at = 0) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// One frame: head, the fixed part, the name, the checksum.
template <typename Fixed>
void AppendFrame(std::string& out, std::uint32_t type, const Fixed& fixed, std::string_view name) {
  const std::size_t start = out.size();
  AppendImage(out, FrameHead{static_cast<std::uint32_t>(sizeof fixed + name.size()), type});
  AppendImage(out, fixed);
  out.append(name);
  AppendImage(out, Checksum(std::string_view(out).substr(start)));
}

std::string Hex(std::uint64_t value) {
  char text[17];
  // 16 hexadecimal digits and the terminator fit.
  [[maybe_unused]] const int length =
      std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// What of the configuration shapes the entries: a record is used only with the configuration
// that made it. Skip converted, the ignored names and the identity rule shape only which files
// are read, so a change of them keeps the record.
std::uint64_t ConfigFingerprint(const ConverterConfig& config) {
  std::string text = "brisel converted inputs 1";
  for (const std::int32_t number : {config.detectorSize, config.stdFormat, config.dayIndex,
                                    config.monthIndex, config.yearIndex}) {
    text += "\n" + std::to_string(number);
  }
  for (const char* field : {config.spectrumText, config.offsetText, config.darkText,
                            config.lampText, config.outputPrefix, config.outputExtension}) {
    text += "\n";
    text.append(field, strnlen(field, CONFIG_TEXT_SIZE));
  }
  text += "\n" + std::to_string(std::bit_cast<std::uint32_t>(config.longitude));
  return Digest(text);
}

std::uint64_t KeyHash(std::uint32_t directory, std::string_view name) {
  return EntryHash(std::as_bytes(std::span<const char>(name.data(), name.size())),
                   std::as_bytes(std::span<const std::uint32_t, 1>(&directory, 1)));
}

// `relativePath` cut at its last "/": the directory part ("" at the top) and the name.
std::pair<std::string_view, std::string_view> SplitPath(std::string_view relativePath) {
  const std::size_t slash = relativePath.rfind('/');
  if (slash == std::string_view::npos) {
    return {std::string_view(), relativePath};
  }
  return {relativePath.substr(0, slash), relativePath.substr(slash + 1)};
}

}  // namespace

int ReadHeadDigest(const std::string& path, std::uint64_t& digest, FileStatus& status) {
  char head[CONVERTED_HEAD_BYTES];
  const std::int64_t count = ReadFileHead(path, head, sizeof head, status);
  if (count < 0) {
    return 1;
  }
  digest = Digest(std::string_view(head, static_cast<std::size_t>(count)));
  return 0;
}

ConvertedInputs::ConvertedInputs(const ConverterConfig& config, const std::string& inputRoot,
                                 const std::string& outputRoot)
    : config_(config), outputPath_(outputRoot) {
  if (config.skipConverted == 0) {
    return;
  }
  Open(inputRoot, outputRoot);
}

ConvertedInputs::~ConvertedInputs() = default;

bool ConvertedInputs::Active() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

void ConvertedInputs::Open(const std::string& inputRoot, const std::string& outputRoot) {
  // A root that cannot be resolved is told by the walk or the writer, each in its place.
  if (CanonicalPath(inputRoot, inputRoot_) != 0 || CanonicalPath(outputRoot, outputRoot_) != 0) {
    return;
  }
  const std::string directory = outputRoot + "/.brisel";
  path_ = directory + "/converted-" + Hex(Digest(inputRoot_));
  if (MakeDirectory(directory) != 0) {
    FailWrite(directory + ": cannot keep the record of converted inputs: " +
              SystemReasonText(errno) + "; every file is read");
    path_.clear();
    return;
  }
  if (OpenFile() != 0) {
    path_.clear();
    return;
  }
  active_ = true;
  if (Load() != 0) {
    active_ = false;
    return;
  }
  recorded_ = live_;
  CheckDailyFiles();
}

// Opens (or creates) the record's file and takes its lock. Another run's rewrite may put a new
// file under the name between the open and the lock: the lock is then taken again on that one.
int ConvertedInputs::OpenFile() {
  constexpr int kTries = 4;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    UpdateFile file;
    UpdateOpen opened = OpenWithoutLock(path_, file);
    if (opened == UpdateOpen::kMissing) {
      const std::string header = HeaderBytes();
      const NewFileOutcome made = CreateWithContent(path_, header.data(), header.size());
      const int error = errno;
      if (!made.temporaryLeft.empty()) {
        ++writeFailures_;
        PrintOperatorNote(made.temporaryLeft +
                          ": cannot be removed: " + SystemReasonText(made.temporaryError) +
                          "; the next run with the record of converted inputs removes it");
      }
      if (made.closeError != 0) {
        FailWrite(path_ + ": cannot close the record of converted inputs: " +
                  SystemReasonText(made.closeError) + "; every file is read");
        return 1;
      }
      if (made.result == NewFileResult::kFailed) {
        const std::string why = path_ + (made.lockRefused ? ": cannot lock" : ": cannot keep") +
                                " the record of converted inputs: " + SystemReasonText(error) +
                                "; every file is read";
        if (made.lockRefused) {
          PrintOperatorNote(why);  // a file system without locks: no write failed
        } else {
          FailWrite(why);
        }
        return 1;
      }
      opened = OpenWithoutLock(path_, file);
    }
    if (opened != UpdateOpen::kOpened) {
      PrintOperatorNote(path_ + ": cannot open the record of converted inputs: " +
                        SystemReasonText(errno) + "; every file is read");
      return 1;
    }
    const LockTry locked = TryLock(file, true);
    if (locked == LockTry::kBusy) {
      PrintOperatorNote(path_ +
                        ": the record of converted inputs is in use by another run; this run "
                        "reads every file and records nothing");
      return 1;
    }
    if (locked == LockTry::kFailed) {
      PrintOperatorNote(path_ + ": cannot lock the record of converted inputs: " +
                        SystemReasonText(errno) + "; every file is read");
      return 1;
    }
    FileIdentity identity{};
    FileStatus status;
    if (QueryIdentity(file, identity) == 0 && QueryFileStatus(path_, status) == 0 &&
        status.inode == identity.inode) {
      file_ = std::move(file);
      // A rewrite killed half way leaves its temporary, and a creation whose temporary could
      // not be removed a second name of the record; no run but this one can be writing one.
      const StaleTemporaries stale = RemoveStaleTemporaries(path_, file_);
      if (stale.failed > 0) {
        ++writeFailures_;
        PrintOperatorNote(stale.left + ": cannot be removed: " + SystemReasonText(stale.error) +
                          "; the next run with the record of converted inputs removes it");
      }
      return 0;
    }
  }
  PrintOperatorNote(path_ +
                    ": the record of converted inputs keeps being replaced; every file "
                    "is read");
  return 1;
}

std::string ConvertedInputs::HeaderBytes() const {
  RecordHeader header{};
  std::memcpy(header.magic, RECORD_MAGIC, sizeof header.magic);
  header.version = RECORD_VERSION;
  header.inputRootBytes = static_cast<std::uint32_t>(inputRoot_.size());
  header.outputRootBytes = static_cast<std::uint32_t>(outputRoot_.size());
  header.headerBytes = static_cast<std::uint32_t>(sizeof header + inputRoot_.size() +
                                                  outputRoot_.size() + sizeof(std::uint32_t));
  header.configFingerprint = ConfigFingerprint(config_);
  std::string bytes;
  AppendImage(bytes, header);
  bytes += inputRoot_;
  bytes += outputRoot_;
  AppendImage(bytes, Checksum(bytes));
  return bytes;
}

// Reads the record: its header must be this run's, byte for byte; then its frames, up to the
// first that is cut short or damaged, after which the file is cut.
int ConvertedInputs::Load() {
  const std::string header = HeaderBytes();
  std::string bytes(header.size(), '\0');
  const std::int64_t got = ReadAt(file_, bytes.data(), bytes.size(), 0);
  if (got < 0) {
    Deactivate(path_ + ": cannot read the record of converted inputs: " + SystemReasonText(errno) +
               "; every file is read");
    return 1;
  }
  if (static_cast<std::size_t>(got) != header.size() || bytes != header) {
    const bool ours = got >= static_cast<std::int64_t>(sizeof RECORD_MAGIC) &&
                      std::memcmp(bytes.data(), RECORD_MAGIC, sizeof RECORD_MAGIC) == 0;
    StartAnew(got == 0 ? nullptr
              : ours   ? "was made for another input, output or configuration"
                       : "is damaged");
    return active_ ? 0 : 1;
  }
  fileEnd_ = static_cast<std::int64_t>(header.size());
  std::int64_t length = 0;
  if (FileLength(file_, length) == 0) {
    Rehash(static_cast<std::size_t>(length / 64));  // an entry takes some 80 bytes or more
  }
  std::string buffer;
  std::size_t at = 0;  // the next frame in `buffer`, which begins at byte fileEnd_ - at
  std::int64_t read = 0;
  int readError = 0;
  for (;;) {
    const std::size_t before = buffer.size();
    buffer.resize(before + RECORD_READ_CHUNK);
    read = ReadAt(file_, buffer.data() + before, RECORD_READ_CHUNK,
                  fileEnd_ + static_cast<std::int64_t>(before - at));
    readError = errno;
    buffer.resize(before + static_cast<std::size_t>(std::max<std::int64_t>(read, 0)));
    const int parsed = ParseFrames(buffer, at);
    if (parsed < 0) {
      read = 1;  // damaged: what came before stays
      break;
    }
    at = static_cast<std::size_t>(parsed);
    if (read <= 0) {
      break;
    }
    buffer.erase(0, at);
    at = 0;
  }
  // A read that failed, or ended before the file does, says nothing of what lies beyond: the
  // record is left as it is, unused.
  const std::int64_t readTo = fileEnd_ + static_cast<std::int64_t>(buffer.size() - at);
  if (read < 0 || (read == 0 && FileLength(file_, length) == 0 && length > readTo)) {
    Deactivate(path_ + ": cannot read the record of converted inputs: " +
               SystemReasonText(read < 0 ? readError : EIO) + "; every file is read");
    return 1;
  }
  if (FileLength(file_, length) == 0 && length > fileEnd_) {
    PrintOperatorNote(path_ + ": the record of converted inputs is cut short or damaged after " +
                      std::to_string(live_) + (live_ == 1 ? " file" : " files") +
                      "; the files it does not hold are read");
    if (TruncateFile(file_, fileEnd_) != 0) {
      FailWrite(path_ + ": cannot cut the record of converted inputs: " + SystemReasonText(errno) +
                "; it is not written further");
    }
  }
  return 0;
}

// Applies the whole frames of `bytes` from `at` on, advancing fileEnd_ past each. Returns where
// the first frame that is not whole yet begins, or -1 at a damaged frame.
int ConvertedInputs::ParseFrames(const std::string& bytes, std::size_t at) {
  while (bytes.size() - at >= sizeof(FrameHead)) {
    const FrameHead head = ImageAt<FrameHead>(bytes, at);
    if (head.payloadBytes > RECORD_LONGEST_PAYLOAD) {
      return -1;
    }
    const std::size_t whole = sizeof head + head.payloadBytes + sizeof(std::uint32_t);
    if (bytes.size() - at < whole) {
      return static_cast<int>(at);
    }
    const std::string_view frame(bytes.data() + at, whole - sizeof(std::uint32_t));
    if (ImageAt<std::uint32_t>(bytes, at + frame.size()) != Checksum(frame) ||
        ApplyFrame(head.type, frame.substr(sizeof head)) != 0) {
      return -1;
    }
    at += whole;
    fileEnd_ += static_cast<std::int64_t>(whole);
  }
  return static_cast<int>(at);
}

// One frame read back. Returns 1 when it does not fit what came before it (damage).
int ConvertedInputs::ApplyFrame(std::uint32_t type, std::string_view payload) {
  switch (type) {
    case FRAME_DIRECTORY: {
      if (payload.size() < sizeof(DirectoryFrame)) {
        return 1;
      }
      const auto frame = ImageAt<DirectoryFrame>(payload);
      const std::string path(payload.substr(sizeof frame));
      if (frame.id > directories_.size() || frame.id >= RECORD_MOST_IDS) {
        return 1;
      }
      if (frame.id == directories_.size()) {
        directories_.emplace_back();
      }
      Directory& directory = directories_[frame.id];
      directoryIds_.erase(directory.path);
      directory.path = path;
      directory.inode = directory.writtenInode = frame.inode;
      directoryIds_[path] = frame.id;
      directoriesInFile_ = static_cast<std::uint32_t>(directories_.size());
      return 0;
    }
    case FRAME_DAILY: {
      if (payload.size() < sizeof(DailyFrame)) {
        return 1;
      }
      const auto frame = ImageAt<DailyFrame>(payload);
      if (frame.id > dailies_.size() || frame.id >= RECORD_MOST_IDS) {
        return 1;
      }
      if (frame.id == dailies_.size()) {
        dailies_.emplace_back();
      }
      Daily& daily = dailies_[frame.id];
      dailyIds_.erase(daily.name);
      daily.name = std::string(payload.substr(sizeof frame));
      daily.inode = frame.inode;
      daily.size = frame.size;
      daily.trusted = (frame.flags & DAILY_FLAG_NOT_ON_DISK) == 0;
      dailyIds_[daily.name] = frame.id;
      return 0;
    }
    case FRAME_INPUT: {
      if (payload.size() < sizeof(InputFrame) ||
          payload.size() - sizeof(InputFrame) > RECORD_LONGEST_NAME) {
        return 1;
      }
      const auto frame = ImageAt<InputFrame>(payload);
      if (frame.directory >= directories_.size() || frame.daily >= dailies_.size()) {
        return 1;
      }
      const std::uint32_t index = Insert(frame.directory, payload.substr(sizeof frame));
      InputEntry& entry = entries_[index];
      entry.size = frame.size;
      entry.modifiedNs = frame.modifiedNs;
      entry.changedNs = frame.changedNs;
      entry.inode = frame.inode;
      entry.head = frame.head;
      entry.daily = frame.daily;
      entry.flags = static_cast<std::uint8_t>(frame.flags);
      ++frames_;
      return 0;
    }
    case FRAME_GONE: {
      if (payload.size() < sizeof(GoneFrame)) {
        return 1;
      }
      const auto frame = ImageAt<GoneFrame>(payload);
      const std::uint32_t found = Find(frame.directory, payload.substr(sizeof frame));
      if (found != 0 && (entries_[found - 1].state & STATE_DROPPED) == 0) {
        entries_[found - 1].state |= STATE_DROPPED;
        --live_;
      }
      ++frames_;
      return 0;
    }
    default:
      return 1;
  }
}

// A record that cannot be used as it is (none yet, damaged, or another configuration's): its
// file is emptied under the lock and given this run's header. `why` is said, unless null.
void ConvertedInputs::StartAnew(const char* why) {
  if (why != nullptr) {
    PrintOperatorNote(path_ + ": the record of converted inputs " + why +
                      "; every file is read and the record made anew");
  }
  const std::string header = HeaderBytes();
  if (TruncateFile(file_, 0) != 0 || WriteAt(file_, header.data(), header.size(), 0) != 0) {
    FailWrite(path_ + ": cannot write the record of converted inputs: " + SystemReasonText(errno) +
              "; every file is read");
    return;
  }
  fileEnd_ = static_cast<std::int64_t>(header.size());
}

// A daily file is trusted when it is at least as long as when its entries were recorded and is
// the same file (under the full identity): daily files only grow, so everything recorded in it
// is still there. One status query each; nothing of them is read.
void ConvertedInputs::CheckDailyFiles() {
  const bool full = config_.fileIdentity == CONFIG_IDENTITY_FULL;
  for (Daily& daily : dailies_) {
    FileStatus status;
    daily.trusted = daily.trusted && QueryFileStatus(outputPath_ + "/" + daily.name, status) == 0 &&
                    status.kind == PathKind::kRegular && status.size >= daily.size &&
                    (!full || status.inode == daily.inode);
  }
}

void ConvertedInputs::Deactivate(const std::string& why) {
  PrintOperatorNote(why);
  active_ = false;
  batch_.clear();
  batchFrames_ = 0;
}

void ConvertedInputs::FailWrite(const std::string& why) {
  ++writeFailures_;
  Deactivate(why);
}

int ConvertedInputs::Close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  if (file_.IsOpen() && CloseUpdated(file_) != 0) {
    ++writeFailures_;
    PrintOperatorNote(path_ +
                      ": cannot close the record of converted inputs: " + SystemReasonText(errno) +
                      "; the next run reads again what this one converted");
    return 1;
  }
  return 0;
}

int ConvertedInputs::WriteFailures() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return writeFailures_;
}

std::uint32_t ConvertedInputs::Find(std::uint32_t directory, std::string_view name) const {
  if (slots_.empty()) {
    return 0;
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = KeyHash(directory, name) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t found = slots_[slot];
    if (found == 0) {
      return 0;
    }
    const InputEntry& entry = entries_[found - 1];
    if (entry.directory == directory && NameOf(entry) == name) {
      return found;
    }
  }
}

// The entry of `name` in `directory`, made when there is none (or a dropped one taken up
// again). Returns its index.
std::uint32_t ConvertedInputs::Insert(std::uint32_t directory, std::string_view name) {
  const std::uint32_t found = Find(directory, name);
  if (found != 0) {
    InputEntry& entry = entries_[found - 1];
    if ((entry.state & STATE_DROPPED) != 0) {
      entry.state = 0;
      ++live_;
    }
    return found - 1;
  }
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    Rehash(2 * (entries_.size() + 1));
  }
  InputEntry entry{};
  entry.directory = directory;
  entry.nameAt = static_cast<std::uint32_t>(names_.size());
  entry.nameSize = static_cast<std::uint16_t>(name.size());
  names_.append(name);
  entries_.push_back(entry);
  ++live_;
  const auto index = static_cast<std::uint32_t>(entries_.size() - 1);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = KeyHash(directory, name) & mask;
  while (slots_[slot] != 0) {
    slot = (slot + 1) & mask;
  }
  slots_[slot] = index + 1;
  return index;
}

// Places every entry anew in a table for at least `entries` of them, at most half full so that
// a probe stays short.
void ConvertedInputs::Rehash(std::size_t entries) {
  std::size_t size = 1024;
  while (size < entries * 2) {
    size *= 2;
  }
  std::vector<std::uint32_t> slots(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const InputEntry& entry = entries_[index];
    std::size_t slot = KeyHash(entry.directory, NameOf(entry)) & mask;
    while (slots[slot] != 0) {
      slot = (slot + 1) & mask;
    }
    slots[slot] = static_cast<std::uint32_t>(index + 1);
  }
  slots_ = std::move(slots);
}

std::string_view ConvertedInputs::NameOf(const InputEntry& entry) const {
  return std::string_view(names_).substr(entry.nameAt, entry.nameSize);
}

std::uint32_t ConvertedInputs::DirectoryOf(std::string_view relativePath) {
  const std::string path(relativePath);
  const auto known = directoryIds_.find(path);
  if (known != directoryIds_.end()) {
    return known->second;
  }
  const auto id = static_cast<std::uint32_t>(directories_.size());
  directories_.push_back(Directory{path});
  directoryIds_.emplace(path, id);
  return id;
}

// The daily file `dailyFile` as the writer names it (the output path as given, "/", then the
// year directory and the name) under its name relative to the output root.
std::uint32_t ConvertedInputs::DailyOf(const std::string& dailyFile, bool appended) {
  const std::string_view prefix = outputPath_;
  std::string name = dailyFile;
  if (dailyFile.size() > prefix.size() + 1 && dailyFile.compare(0, prefix.size(), prefix) == 0 &&
      dailyFile[prefix.size()] == '/') {
    name = dailyFile.substr(prefix.size() + 1);
  }
  const auto known = dailyIds_.find(name);
  std::uint32_t id = 0;
  if (known != dailyIds_.end()) {
    id = known->second;
  } else {
    id = static_cast<std::uint32_t>(dailies_.size());
    dailies_.push_back(Daily{name});
    dailyIds_.emplace(name, id);
  }
  dailies_[id].dirty = true;
  dailies_[id].appended = dailies_[id].appended || appended;
  return id;
}

InputDirectory ConvertedInputs::EnterDirectory(std::string_view relativePath,
                                               const FileStatus& status) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t id = DirectoryOf(relativePath);
  Directory& directory = directories_[id];
  if (directory.inode != status.inode) {
    directory.madeAnew = config_.fileIdentity == CONFIG_IDENTITY_FULL && directory.inode != 0;
    directory.inode = status.inode;
  }
  return id;
}

InputCheck ConvertedInputs::CheckEntry(const InputEntry& entry, const FileStatus& status) const {
  const bool full = config_.fileIdentity == CONFIG_IDENTITY_FULL;
  const bool sizeAndTime = entry.size == status.size && entry.modifiedNs == status.modifiedNs;
  const bool trusted = (entry.flags & INPUT_FLAG_RACY) == 0 && dailies_[entry.daily].trusted;
  if (sizeAndTime &&
      (!full || (entry.changedNs == status.changedNs && entry.inode == status.inode))) {
    InputCheck check{trusted ? InputVerdict::kUnchanged : InputVerdict::kDoubtful};
    check.racy = (entry.flags & INPUT_FLAG_RACY) != 0 && dailies_[entry.daily].trusted;
    return check;
  }
  // A copy: another file with the content's times, in a directory that is another one too. A
  // file replaced where it was keeps its directory, and is read.
  if (full && sizeAndTime && entry.inode != status.inode && entry.changedNs != status.changedNs &&
      directories_[entry.directory].madeAnew && (entry.flags & INPUT_FLAG_HEAD) != 0 && trusted) {
    return InputCheck{InputVerdict::kCompareHead, entry.head};
  }
  return InputCheck{InputVerdict::kChanged};
}

InputCheck ConvertedInputs::Check(InputDirectory directory, std::string_view name,
                                  const FileStatus& status) {
  const std::uint32_t entry = Lookup(directory, name);
  return entry == 0 ? InputCheck{} : Check(entry, status);
}

std::uint32_t ConvertedInputs::Lookup(InputDirectory directory, std::string_view name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) {
    return 0;
  }
  // Entries lie in the order they were recorded, which is the order of the walk that recorded
  // them: the next one is most often the one asked for.
  std::uint32_t found = 0;
  if (next_ < entries_.size() && entries_[next_].directory == directory &&
      NameOf(entries_[next_]) == name) {
    found = next_ + 1;
  } else {
    found = Find(directory, name);
  }
  if (found == 0 || (entries_[found - 1].state & STATE_DROPPED) != 0) {
    return 0;
  }
  next_ = found;
  return found;
}

InputCheck ConvertedInputs::Check(std::uint32_t entry, const FileStatus& status) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || entry == 0 || entry > entries_.size()) {
    return InputCheck{};
  }
  InputEntry& held = entries_[entry - 1];
  held.state |= STATE_SEEN;
  return CheckEntry(held, status);
}

InputCheck ConvertedInputs::Check(std::string_view relativePath, const FileStatus& status) {
  const auto [directoryPath, name] = SplitPath(relativePath);
  InputDirectory directory = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto known = directoryIds_.find(std::string(directoryPath));
    if (known == directoryIds_.end()) {
      return InputCheck{};
    }
    directory = known->second;
  }
  return Check(directory, name, status);
}

void ConvertedInputs::Converted(InputDirectory directory, std::string_view name,
                                const FileStatus& status, std::int64_t observedNs,
                                std::optional<std::uint64_t> head, const std::string& dailyFile,
                                bool appended) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || name.size() > RECORD_LONGEST_NAME) {
    return;
  }
  Record(directory, name, status, observedNs, head, DailyOf(dailyFile, appended));
}

void ConvertedInputs::Converted(std::string_view relativePath, const FileStatus& status,
                                std::int64_t observedNs, std::optional<std::uint64_t> head,
                                const std::string& dailyFile, bool appended) {
  const auto [directoryPath, name] = SplitPath(relativePath);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!active_ || name.size() > RECORD_LONGEST_NAME) {
    return;
  }
  Record(DirectoryOf(directoryPath), name, status, observedNs, head, DailyOf(dailyFile, appended));
}

void ConvertedInputs::Confirmed(InputDirectory directory, std::string_view name,
                                const FileStatus& status, std::int64_t observedNs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t found = active_ ? Find(directory, name) : 0;
  if (found == 0) {
    return;
  }
  const InputEntry& entry = entries_[found - 1];
  const std::uint64_t head = entry.head;
  const std::uint32_t daily = entry.daily;
  dailies_[daily].dirty = true;
  Record(directory, name, status, observedNs, head, daily);
}

// With mutex_ held.
void ConvertedInputs::Record(std::uint32_t directory, std::string_view name,
                             const FileStatus& status, std::int64_t observedNs,
                             std::optional<std::uint64_t> head, std::uint32_t daily) {
  InputEntry& entry = entries_[Insert(directory, name)];
  entry.size = status.size;
  entry.modifiedNs = status.modifiedNs;
  entry.changedNs = status.changedNs;
  entry.inode = status.inode;
  entry.head = head.value_or(0);
  entry.daily = daily;
  // A change after the status was taken may leave every time as it was while the clock of the
  // file system has not moved on (2 s on FAT); a time in the future says the clocks disagree.
  entry.flags = static_cast<std::uint8_t>(
      (status.modifiedNs > observedNs - CONVERTED_RACY_NS ? INPUT_FLAG_RACY : 0) |
      (head ? INPUT_FLAG_HEAD : 0));
  entry.state |= STATE_SEEN;
  AppendInputFrame(entry);
  if (batch_.size() >= RECORD_BATCH_BYTES) {
    [[maybe_unused]] const int flushed = FlushLocked();  // a failure is said and kept inside
  }
}

void ConvertedInputs::AppendInputFrame(const InputEntry& entry) {
  // The file numbers its directories densely, in order: those before this one that it does not
  // hold yet go first (the input root, say, which holds no file itself).
  const auto put = [&](std::uint32_t id) {
    Directory& directory = directories_[id];
    AppendFrame(batch_, FRAME_DIRECTORY, DirectoryFrame{id, 0, directory.inode}, directory.path);
    directory.writtenInode = directory.inode;
  };
  while (directoriesInFile_ <= entry.directory) {
    put(directoriesInFile_++);
  }
  if (directories_[entry.directory].writtenInode != directories_[entry.directory].inode) {
    put(entry.directory);
  }
  InputFrame frame{};
  frame.directory = entry.directory;
  frame.daily = entry.daily;
  frame.size = entry.size;
  frame.modifiedNs = entry.modifiedNs;
  frame.changedNs = entry.changedNs;
  frame.inode = entry.inode;
  frame.head = entry.head;
  frame.flags = entry.flags;
  AppendFrame(batch_, FRAME_INPUT, frame, NameOf(entry));
  ++batchFrames_;
}

void ConvertedInputs::AppendGoneFrame(std::uint32_t directory, std::string_view name) {
  AppendFrame(batch_, FRAME_GONE, GoneFrame{directory, 0}, name);
  ++batchFrames_;
}

void ConvertedInputs::Forget(std::string_view relativePath) {
  const auto [directoryPath, name] = SplitPath(relativePath);
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto known = directoryIds_.find(std::string(directoryPath));
  if (!active_ || known == directoryIds_.end()) {
    return;
  }
  const std::uint32_t found = Find(known->second, name);
  if (found == 0 || (entries_[found - 1].state & STATE_DROPPED) != 0) {
    return;
  }
  entries_[found - 1].state |= STATE_DROPPED;
  --live_;
  AppendGoneFrame(known->second, name);
}

void ConvertedInputs::BeginScan() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (InputEntry& entry : entries_) {
    entry.state &= static_cast<std::uint8_t>(~STATE_SEEN);
  }
}

int ConvertedInputs::EndScan(bool prune) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) {
    return 0;
  }
  if (prune) {
    for (InputEntry& entry : entries_) {
      if ((entry.state & (STATE_SEEN | STATE_DROPPED)) == 0) {
        entry.state |= STATE_DROPPED;
        --live_;
        pruned_ = true;
      }
    }
  }
  if (FlushLocked() != 0) {
    return 1;
  }
  // Rewritten whole once dropped entries or replaced ones make up most of the file, so that it
  // stays within twice what it holds.
  if (pruned_ || frames_ > 2 * live_ + 1024) {
    return Compact();
  }
  return 0;
}

int ConvertedInputs::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) {
    return 0;
  }
  if (FlushLocked() != 0) {
    return 1;
  }
  return frames_ > 2 * live_ + 1024 ? Compact() : 0;
}

// With mutex_ held. The daily files appended to go to disk before the record that names them: a
// power loss may take back an append that the page cache held (or its header's count, so that
// the next append drops it), and a record naming it would then pass its input over for good. A
// daily file that only held entries already is trusted by its length alone: what a power loss
// takes of it shortens it.
int ConvertedInputs::FlushLocked() {
  if (!active_ || batch_.empty()) {
    return 0;
  }
  std::string dailyFrames;
  for (std::uint32_t id = 0; id < dailies_.size(); ++id) {
    Daily& daily = dailies_[id];
    if (!daily.dirty) {
      continue;
    }
    const std::string path = outputPath_ + "/" + daily.name;
    FileStatus status;
    const bool flushed = !daily.appended || FlushToDisk(path) == 0;
    if (!flushed) {
      // Its entries are there for readers now, but a power loss may take them back; the record
      // does not trust them, so that the next run reads their files again.
      ++writeFailures_;
      PrintOperatorNote(path + ": cannot be flushed to disk: " + SystemReasonText(errno) +
                        "; a power loss may take back what this run appended to it");
    }
    const bool onDisk = flushed && QueryFileStatus(path, status) == 0;
    daily.dirty = false;
    daily.appended = false;
    daily.trusted = onDisk;
    daily.inode = onDisk ? status.inode : 0;
    daily.size = onDisk ? status.size : 0;
    AppendFrame(dailyFrames, FRAME_DAILY,
                DailyFrame{id, onDisk ? 0 : DAILY_FLAG_NOT_ON_DISK, daily.inode, daily.size},
                daily.name);
  }
  // Daily frames first, so that every input frame that survives a cut finds its daily file's.
  std::string batch = std::move(dailyFrames);
  batch += batch_;
  return WriteBatch(batch);
}

int ConvertedInputs::WriteBatch(const std::string& batch) {
  if (WriteAt(file_, batch.data(), batch.size(), fileEnd_) != 0) {
    const int error = errno;
    // A frame cut short would end the record's good part there anyway; cut it off now.
    [[maybe_unused]] const int cut = TruncateFile(file_, fileEnd_);
    FailWrite(path_ + ": cannot write the record of converted inputs: " + SystemReasonText(error) +
              "; it is not written further: the next run reads again what this one converted");
    return 1;
  }
  fileEnd_ += static_cast<std::int64_t>(batch.size());
  frames_ += batchFrames_;
  batch_.clear();
  batchFrames_ = 0;
  return 0;
}

// With mutex_ held: the record rewritten with only what it holds now (a temporary, flushed to
// disk, then renamed over it, so that a kill at any moment leaves the old file or the new one).
// The lock goes with the old file before the rename, which Windows needs; a run that takes the
// old file meanwhile works on what it held, and what it adds is lost with it, so that the next
// run reads those files again.
int ConvertedInputs::Compact() {
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint32_t> directoryIds(directories_.size(), kNone);
  std::vector<std::uint32_t> dailyIds(dailies_.size(), kNone);
  std::uint32_t directoryCount = 0;
  std::uint32_t dailyCount = 0;
  for (const InputEntry& entry : entries_) {
    if ((entry.state & STATE_DROPPED) == 0) {
      if (directoryIds[entry.directory] == kNone) {
        directoryIds[entry.directory] = directoryCount++;
      }
      if (dailyIds[entry.daily] == kNone) {
        dailyIds[entry.daily] = dailyCount++;
      }
    }
  }
  Renumber(directoryIds, dailyIds);
  std::int64_t written = 0;
  if (CloseUpdated(file_) != 0) {
    FailWrite(path_ + ": cannot close the record of converted inputs: " + SystemReasonText(errno) +
              "; the next run reads again what this one converted");
    return 1;
  }
  int error = 0;
  const ReplaceResult replaced = ReplaceFileContentWith(
      path_, [&](const std::string& name) { return WriteSnapshot(name, written); }, error);
  if (replaced == ReplaceResult::kFailed || replaced == ReplaceResult::kFillFailed) {
    // WriteSnapshot said why it failed.
    if (replaced == ReplaceResult::kFailed) {
      PrintOperatorNote(path_ + ": cannot rewrite the record of converted inputs: " +
                        SystemReasonText(error) + "; the next run uses it as it was");
    }
    ++writeFailures_;
    active_ = false;
    return 1;
  }
  if (replaced == ReplaceResult::kReplacedUnflushed) {
    // In place, and used so; a crash of the system may yet bring the old one back, which is a
    // sound record too.
    ++writeFailures_;
    PrintOperatorNote(path_ +
                      ": the record of converted inputs was rewritten, but its directory "
                      "cannot be flushed to disk: " +
                      SystemReasonText(error));
  }
  if (OpenFile() != 0) {
    active_ = false;
    return 1;
  }
  fileEnd_ = written;
  frames_ = live_;
  pruned_ = false;
  return 0;
}

// Keeps what live entries name, numbered anew in the order of `directoryIds` and `dailyIds`
// (old number to new, or all ones for none), and the live entries alone.
void ConvertedInputs::Renumber(const std::vector<std::uint32_t>& directoryIds,
                               const std::vector<std::uint32_t>& dailyIds) {
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<Directory> directories(static_cast<std::size_t>(std::count_if(
      directoryIds.begin(), directoryIds.end(), [](std::uint32_t id) { return id != kNone; })));
  directoryIds_.clear();
  for (std::size_t old = 0; old < directoryIds.size(); ++old) {
    if (directoryIds[old] != kNone) {
      Directory& directory = directories[directoryIds[old]];
      directory = std::move(directories_[old]);
      directory.writtenInode = directory.inode;
      directoryIds_[directory.path] = directoryIds[old];
    }
  }
  directories_ = std::move(directories);
  directoriesInFile_ = static_cast<std::uint32_t>(directories_.size());
  std::vector<Daily> dailies(static_cast<std::size_t>(std::count_if(
      dailyIds.begin(), dailyIds.end(), [](std::uint32_t id) { return id != kNone; })));
  dailyIds_.clear();
  for (std::size_t old = 0; old < dailyIds.size(); ++old) {
    if (dailyIds[old] != kNone) {
      dailies[dailyIds[old]] = std::move(dailies_[old]);
      dailyIds_[dailies[dailyIds[old]].name] = dailyIds[old];
    }
  }
  dailies_ = std::move(dailies);
  std::vector<InputEntry> entries;
  entries.reserve(static_cast<std::size_t>(live_));
  std::string names;
  for (const InputEntry& entry : entries_) {
    if ((entry.state & STATE_DROPPED) == 0) {
      InputEntry kept = entry;
      kept.directory = directoryIds[entry.directory];
      kept.daily = dailyIds[entry.daily];
      kept.nameAt = static_cast<std::uint32_t>(names.size());
      names.append(NameOf(entry));
      entries.push_back(kept);
    }
  }
  entries_ = std::move(entries);
  names_ = std::move(names);
  next_ = 0;
  Rehash(entries_.size());
}

// Writes the whole record to the new file `name`: header, directories, daily files, entries,
// in chunks. Fills `written` with its length. Returns 0, or 1 after saying why.
int ConvertedInputs::WriteSnapshot(const std::string& name, std::int64_t& written) const {
  FileHandle file(std::fopen(name.c_str(), "wb"));
  std::string chunk = HeaderBytes();
  written = 0;
  bool good = file != nullptr;
  const auto put = [&](bool last) {
    if (good && (last || chunk.size() >= RECORD_BATCH_BYTES)) {
      good = std::fwrite(chunk.data(), 1, chunk.size(), file.get()) == chunk.size();
      written += static_cast<std::int64_t>(chunk.size());
      chunk.clear();
    }
  };
  for (std::uint32_t id = 0; id < directories_.size(); ++id) {
    AppendFrame(chunk, FRAME_DIRECTORY, DirectoryFrame{id, 0, directories_[id].inode},
                directories_[id].path);
    put(false);
  }
  for (std::uint32_t id = 0; id < dailies_.size(); ++id) {
    const Daily& daily = dailies_[id];
    AppendFrame(chunk, FRAME_DAILY,
                DailyFrame{id, daily.trusted ? 0 : DAILY_FLAG_NOT_ON_DISK, daily.inode, daily.size},
                daily.name);
    put(false);
  }
  for (const InputEntry& entry : entries_) {
    InputFrame frame{};
    frame.directory = entry.directory;
    frame.daily = entry.daily;
    frame.size = entry.size;
    frame.modifiedNs = entry.modifiedNs;
    frame.changedNs = entry.changedNs;
    frame.inode = entry.inode;
    frame.head = entry.head;
    frame.flags = entry.flags;
    AppendFrame(chunk, FRAME_INPUT, frame, NameOf(entry));
    put(false);
  }
  put(true);
  const int error = errno;
  if (!good || CloseWritten(std::move(file)) != 0) {
    PrintOperatorNote(path_ + ": cannot rewrite the record of converted inputs: " +
                      SystemReasonText(error != 0 ? error : EIO) +
                      "; the next run uses it as it was");
    return 1;
  }
  return 0;
}

}  // namespace brisel
