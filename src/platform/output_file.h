// Output files a program writes from scratch (a plot, a picture, an export): never written in
// place. The new content goes into a hidden temporary beside the target (".NAME.XXXXXX", the
// pattern RemoveStaleTemporaries knows), is flushed to disk and only then renamed over the
// target, so a failed or killed run never leaves half a file where a good one was.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brisel {

// How a replacement came out.
enum class ReplaceResult {
  kReplaced,  // the new content is in place under the target's name
  // the new content is in place, but its directory could not be flushed to disk after the
  // rename (`error` tells why): a crash of the whole system may yet bring the old name back
  kReplacedUnflushed,
  kFailed,      // a step of the platform failed; `error` tells why; the target is untouched
  kFillFailed,  // the fill reported its own failure; the target is untouched
};

// Writes `bytes` as the new content of `path` (created with the default permissions, or
// replacing what is there) through a hidden temporary beside it. The temporary is held locked
// while it exists, so that RemoveStaleTemporaries of another run leaves it alone, and it never
// outlives the call. Returns kReplaced, or kReplacedUnflushed or kFailed with the errno value in
// `error`.
[[nodiscard]] ReplaceResult ReplaceFileContent(const std::string& path, std::string_view bytes,
                                               int& error);

// The same for content that a library writes by name: `fill` receives the temporary's path
// and writes the whole file there (it may create it anew), returning 0 on success or 1 after
// printing its own message. The temporary's lock is let go while `fill` runs, for libraries
// that lock the file they write themselves (HDF5 does), and taken again before the rename.
// Returns kReplaced, kFillFailed, or kReplacedUnflushed or kFailed with the errno value in
// `error`.
[[nodiscard]] ReplaceResult ReplaceFileContentWith(
    const std::string& path, const std::function<int(const std::string&)>& fill, int& error);

}  // namespace brisel
