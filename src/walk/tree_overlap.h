// Whether the output tree of a run lies inside its input tree. Then the walk meets the year
// directories and daily files it writes, and what it reads depends on what it has appended so
// far, so no file may be read ahead of its turn.
#pragma once

#include <string>

#include "platform/files.h"

namespace brisel {

// True when the directory `outputPath` is the directory `inputPath` or lies below it: the
// device and inode of the output directory and of each of its ancestors (reached through "..",
// as the system resolves it) are compared with those of the input path. False when either
// cannot be queried, when the input path is not a directory, or when the chain of ancestors
// cannot be followed to the root.
[[nodiscard]] bool OutputInsideInput(const std::string& inputPath, const std::string& outputPath);

// True when the directory `path` is the output directory, whose identity is `output`, or one
// of its year directories (its parent is `output`), however the walk reached it. False when
// `path` cannot be queried.
[[nodiscard]] bool IsInOutputTree(const std::string& path, const DirectoryId& output);

}  // namespace brisel
