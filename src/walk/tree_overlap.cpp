#include "walk/tree_overlap.h"

namespace brisel {

namespace {

// Ancestors are followed at most this far; a path of "/.." steps that long is past any limit
// the system has on path lengths.
inline constexpr int OVERLAP_MAX_LEVELS = 2048;

}  // namespace

bool OutputInsideInput(const std::string& inputPath, const std::string& outputPath) {
  DirectoryId input{};
  DirectoryId current{};
  if (QueryPath(inputPath) != PathKind::kDirectory || QueryDirectoryId(inputPath, input) != 0 ||
      QueryDirectoryId(outputPath, current) != 0) {
    return false;
  }
  std::string path = outputPath;
  for (int level = 0; level < OVERLAP_MAX_LEVELS; ++level) {
    if (current == input) {
      return true;
    }
    path += "/..";
    DirectoryId parent{};
    if (QueryDirectoryId(path, parent) != 0 || parent == current) {
      return false;  // the root, whose parent is itself, or a chain that cannot be followed
    }
    current = parent;
  }
  return false;
}

bool IsInOutputTree(const std::string& path, const DirectoryId& output) {
  DirectoryId id{};
  if (QueryDirectoryId(path, id) != 0) {
    return false;
  }
  if (id == output) {
    return true;
  }
  DirectoryId parent{};
  return QueryDirectoryId(path + "/..", parent) == 0 && parent == output;
}

}  // namespace brisel
