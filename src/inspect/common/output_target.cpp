/*
 * Decides whether a mode may write its output at a path and then puts the new content there.
 * TargetOf records the identity of what exists at the path. LeftOutOfWalks hands that identity to
 * the search for inputs, and CheckOutputTarget compares it with the inputs found before looking
 * into the existing file. The two write functions repeat none of these checks, so
 * CheckOutputTarget has to pass before either is called. Results are 0 or 2, and a 2 comes with a
 * message, printed here or by the caller's `fill`.
 */
#include "inspect/common/output_target.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "inspect/common/daily_plausibility.h"
#include "inspect/common/input_files.h"
#include "inspect/common/operator_note.h"
#include "platform/hidden_file.h"
#include "platform/output_file.h"
#include "platform/update_file.h"

namespace brisel {

namespace {

// This bounds how far the SVG test looks: an svg element that starts after the first 4096 bytes is
// not found, and the file is then refused as another kind.
constexpr std::size_t kSniffBytes = 4096;
constexpr char kHdf5Signature[] = "\x89HDF\r\n\x1a\n";
constexpr std::int64_t kFirstUserBlock = 512;  // HDF5 looks for its signature at 0, 512, 1024, ...

// Returns the status as well as telling the reason, so that a check can end with one return
// statement.
[[nodiscard]] int Refuse(const OutputTarget& target, const std::string& why) {
  Tell(target.path, why);
  return 2;
}

// 1 when the file of `length` bytes that begins with `head` is netCDF (classic, or netCDF-4 in
// HDF5), 0 when it is not, -1 when a read failed (errno tells why).
[[nodiscard]] int IsNetcdf(const UpdateFile& file, std::int64_t length, std::string_view head) {
  // The size test guards head[3]. The fourth byte is the format version: 1 classic, 2 with 64-bit
  // offsets, 5 with 64-bit data.
  if (head.size() >= 4 && head.substr(0, 3) == "CDF" &&
      (head[3] == '\x01' || head[3] == '\x02' || head[3] == '\x05')) {
    return 1;
  }
  const std::string_view signature(kHdf5Signature, sizeof kHdf5Signature - 1);
  // An HDF5 file may begin with a user block, so the signature is sought at 0 and then at doubling
  // offsets while all 8 bytes fit. A file of 2000 bytes is tried at 0, 512 and 1024; 2048 lies
  // past its end. Zero needs its own step because doubling it would never advance.
  for (std::int64_t at = 0; at + static_cast<std::int64_t>(signature.size()) <= length;
       at = at == 0 ? kFirstUserBlock : at * 2) {
    char bytes[sizeof kHdf5Signature - 1] = {};
    const std::int64_t read = ReadAt(file, bytes, sizeof bytes, at);
    if (read < 0) {
      return -1;
    }
    // A short read is no error: it cannot match, and the search goes on to the next offset.
    if (read == static_cast<std::int64_t>(sizeof bytes) &&
        std::string_view(bytes, sizeof bytes) == signature) {
      return 1;
    }
  }
  return 0;
}

// An XML document whose first element is an svg element, as far as its first bytes tell.
[[nodiscard]] bool IsSvg(std::string_view head) {
  // A UTF-8 byte order mark may precede the markup and would defeat the prefix tests below.
  if (head.starts_with("\xef\xbb\xbf")) {
    head.remove_prefix(3);
  }
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return false;
  }
  head.remove_prefix(first);
  // A declaration, comment or doctype may come before the svg element, so the tag need only appear
  // somewhere in the head, while the opening must still be markup.
  return (head.starts_with("<?xml") || head.starts_with("<svg") || head.starts_with("<!--") ||
          head.starts_with("<!DOCTYPE")) &&
         head.find("<svg") != std::string_view::npos;
}

// An HTML document, as far as its first bytes tell: a doctype or an html element first.
[[nodiscard]] bool IsHtml(std::string_view head) {
  if (head.starts_with("\xef\xbb\xbf")) {
    head.remove_prefix(3);
  }
  const std::size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return false;
  }
  head.remove_prefix(first);
  // 14 characters are the length of "<!doctype html", the longer of the two prefixes. They are
  // lowered because HTML ignores case here, so "<!DOCTYPE HTML" matches too.
  std::string start(head.substr(0, 14));
  for (char& c : start) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return start.starts_with("<!doctype html") || start.starts_with("<html");
}

// Each name carries its article because it is set directly after "is not " in the refusal. The
// default stands for kManifest, as it does in IsOfKind; a new kind needs a case in both.
const char* KindName(OutputKind kind) {
  switch (kind) {
    case OutputKind::kNetcdf:
      return "a netCDF file";
    case OutputKind::kSvg:
      return "an SVG file";
    case OutputKind::kHtml:
      return "an HTML page";
    default:
      return "a quicklook manifest";
  }
}

// Whether the existing file, whose first bytes are `head`, is of `kind`: 1 yes, 0 no, -1 when
// it cannot be read to tell (errno says why).
[[nodiscard]] int IsOfKind(OutputKind kind, const UpdateFile& file, std::int64_t length,
                           std::string_view head) {
  switch (kind) {
    case OutputKind::kNetcdf:
      return IsNetcdf(file, length, head);
    case OutputKind::kSvg:
      return IsSvg(head) ? 1 : 0;
    case OutputKind::kHtml:
      return IsHtml(head) ? 1 : 0;
    default:
      return head.starts_with(kManifestSignature) ? 1 : 0;
  }
}

// The refusals that need the content of the existing regular file.
[[nodiscard]] int RefuseUnreadable(const OutputTarget& target, int error) {
  return Refuse(target, "the output exists and cannot be read to tell what it is: " +
                            ReasonText(error, "the file ended early") +
                            "; nothing written over it");
}

// The tests run from the strictest to the mildest: a daily file is refused whatever the target's
// kind, then an empty file is accepted, and only then does the kind decide. Judging with `force`
// false keeps a caller's force option from changing what counts as a daily file here.
[[nodiscard]] int CheckExistingContent(const OutputTarget& target) {
  OpenedInput existing;
  // Cleared so that a failure that sets no errno is told as "the file ended early" and not with
  // the reason of some earlier call.
  errno = 0;
  if (OpenDailyReader(target.path, existing.reader) != 0 ||
      JudgeDailyFile(existing.reader.file, existing.reader.state, false, existing.notDaily) != 0) {
    return RefuseUnreadable(target, errno);
  }
  if (existing.notDaily.empty()) {
    return Refuse(target, "the output is a daily file; nothing written over it");
  }
  const std::int64_t length = existing.reader.state.length;
  if (length == 0) {
    return 0;
  }
  std::string head(kSniffBytes, '\0');
  errno = 0;
  const std::int64_t read = ReadAt(existing.reader.file, head.data(), head.size(), 0);
  if (read < 0) {
    return RefuseUnreadable(target, errno);
  }
  // Cut to what was read, so that a file shorter than 4096 bytes is not judged with the buffer's
  // zero bytes behind it.
  head.resize(static_cast<std::size_t>(read));
  const int same = IsOfKind(target.kind, existing.reader.file, length, head);
  if (same < 0) {
    return RefuseUnreadable(target, errno);
  }
  if (same == 0) {
    return Refuse(target, std::string("the output exists and is not ") + KindName(target.kind) +
                              "; nothing written over it");
  }
  return 0;
}

}  // namespace

// The identity is a snapshot taken at this call. When the query fails `id` stays empty, and both
// the comparison with the inputs and the leaving out are skipped.
OutputTarget TargetOf(const std::string& path, OutputKind kind) {
  OutputTarget target{path, kind, std::nullopt};
  DirectoryId id{};
  if (QueryDirectoryId(path, id) == 0) {
    target.id = id;
  }
  return target;
}

// Prints nothing when the existing file cannot be opened or judged. It then stays among the files
// walked, and CheckOutputTarget is the place where a refusal is told.
std::optional<DirectoryId> LeftOutOfWalks(const OutputTarget& target) {
  OpenedInput existing;
  if (!target.id || OpenDailyReader(target.path, existing.reader) != 0 ||
      JudgeDailyFile(existing.reader.file, existing.reader.state, false, existing.notDaily) != 0 ||
      existing.notDaily.empty()) {
    return std::nullopt;
  }
  return target.id;
}

// The inputs are compared first, so that an output that is also an input is refused under that
// reason, before its content is read.
int CheckOutputTarget(const OutputTarget& target, const std::vector<std::string>& inputs) {
  if (target.id) {
    for (const std::string& input : inputs) {
      DirectoryId id{};
      // Identities are compared rather than paths, so another spelling or a link to the same file
      // is caught. An input whose identity cannot be had is passed over.
      if (QueryDirectoryId(input, id) == 0 && id == *target.id) {
        return Refuse(
            target, input == target.path
                        ? std::string("the output is one of the inputs; nothing written")
                        : "the output is the input " + input + " (the same file); nothing written");
      }
    }
  }
  switch (QueryPath(target.path)) {
    case PathKind::kMissing:
      return 0;
    case PathKind::kDirectory:
      return Refuse(target, "the output is a directory; nothing written");
    case PathKind::kOther:
      return Refuse(target, "the output is not a regular file; nothing written");
    default:
      return CheckExistingContent(target);
  }
}

namespace {

// Tells a temporary that an earlier run left beside the output and that could not be removed,
// after the output was `written` or not. Returns 2 then, else 0.
[[nodiscard]] int TellStale(const OutputTarget& target, const StaleTemporaries& stale,
                            bool written) {
  // A leftover that stays is a failure of its own: the status is 2 even when the new output is in
  // place, and `written` makes the line say which of the two happened.
  if (stale.failed == 0) {
    return 0;
  }
  Tell(target.path, std::string(written ? "written, but the" : "the") + " temporary " + stale.left +
                        " that an earlier run left cannot be removed: " +
                        ReasonText(stale.error, "the removal failed"));
  return 2;
}

// The status of a replacement, its failure told.
[[nodiscard]] int TellReplaced(const OutputTarget& target, ReplaceResult result, int error) {
  switch (result) {
    case ReplaceResult::kReplaced:
      return 0;
    // The new content is already in place here; 2 reports only that it may not survive a crash.
    case ReplaceResult::kReplacedUnflushed:
      Tell(target.path, "written, but its directory cannot be flushed to disk: " +
                            ReasonText(error, "the flush failed") +
                            "; a crash of the system may yet undo it");
      return 2;
    // No line is printed, because `fill` has told its own failure.
    case ReplaceResult::kFillFailed:
      return 2;
    case ReplaceResult::kFailed:
      break;
  }
  Tell("cannot write " + target.path + ": " + ReasonText(error, "the write failed"));
  return 2;
}

}  // namespace

// The outcome of the write is told before any leftover temporary, which is why `written` is
// computed in a statement of its own and not inside std::max, whose arguments have no fixed order.
// The larger status wins: a write that returns 0 with a leftover that returns 2 gives 2.
int WriteOutput(const OutputTarget& target, std::string_view bytes) {
  // What killed runs left goes first, so that its room is free for the new output.
  const StaleTemporaries stale = RemoveStaleTemporaries(target.path);
  int error = 0;
  const ReplaceResult result = ReplaceFileContent(target.path, bytes, error);
  const int written = TellReplaced(target, result, error);
  return std::max(
      written, TellStale(target, stale,
                         result != ReplaceResult::kFailed && result != ReplaceResult::kFillFailed));
}

int WriteOutputWith(const OutputTarget& target,
                    const std::function<int(const std::string&)>& fill) {
  const StaleTemporaries stale = RemoveStaleTemporaries(target.path);
  int error = 0;
  // Differs from WriteOutput only in who produces the bytes. kFillFailed counts as not written
  // below, while kReplacedUnflushed counts as written.
  const ReplaceResult result = ReplaceFileContentWith(target.path, fill, error);
  const int written = TellReplaced(target, result, error);
  return std::max(
      written, TellStale(target, stale,
                         result != ReplaceResult::kFailed && result != ReplaceResult::kFillFailed));
}

}  // namespace brisel
