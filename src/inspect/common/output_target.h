// The file a mode writes (--netcdf OUT.nc, -o OUT.svg): never written over data. It is refused
// when it is one of the mode's inputs (the same file, by device and inode, through any link),
// a daily file, a directory or anything but a regular file, or an existing file of another
// kind than the one being written; an empty file may be replaced. What is written goes
// through a hidden temporary beside it, renamed into place when complete; the temporaries of
// this program's own killed runs that nothing holds are removed first.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace brisel {

enum class OutputKind {
  kNetcdf,
  kSvg,
  kHtml,      // a page of a quicklook site
  kManifest,  // the manifest of a quicklook site
};

// The first bytes of a quicklook site's manifest, which tell it from any other file.
inline constexpr std::string_view kManifestSignature = "brisel-quicklook ";

struct OutputTarget {
  std::string path;
  OutputKind kind = OutputKind::kSvg;
  std::optional<DirectoryId> id;  // device and inode of what exists there, when anything does
};

// The target `path` for output of `kind`, with the identity of what exists there now.
[[nodiscard]] OutputTarget TargetOf(const std::string& path, OutputKind kind);

// The identity the walks of a mode's inputs leave out: that of the existing output unless it is
// a daily file, so that an earlier output inside a directory being read is not taken for an
// input, while a daily file named as the output is still found and refused as one.
[[nodiscard]] std::optional<DirectoryId> LeftOutOfWalks(const OutputTarget& target);

// Checks, before anything is written, that `target` may be written: not one of the files
// `inputs` names, not a directory or any other thing than a regular file, not a daily file,
// and empty or of `target.kind` (netCDF classic or HDF5 for kNetcdf, SVG for kSvg, an HTML
// document for kHtml, a file beginning kManifestSignature for kManifest) when it exists. Returns 0,
// or 2 after one line on standard error naming the file and the reason.
[[nodiscard]] int CheckOutputTarget(const OutputTarget& target,
                                    const std::vector<std::string>& inputs);

// Writes `bytes` as the content of `target`. Returns 0, or 2 after the line
// "Brisel_Inspect: cannot write <path>: <reason>\n" on standard error (the target then as it
// was), or after a line saying that the target is written but its directory could not be
// flushed to disk.
[[nodiscard]] int WriteOutput(const OutputTarget& target, std::string_view bytes);

// The same for a library that writes by name: `fill` writes the whole file at the path it is
// given, returning 0, or 1 after printing its own message. Returns 0, or 2 (the target then as
// it was, or written with its directory not flushed, as above).
[[nodiscard]] int WriteOutputWith(const OutputTarget& target,
                                  const std::function<int(const std::string&)>& fill);

}  // namespace brisel
