#include "platform/directory_guard.h"

#include <algorithm>
#include <cassert>

namespace brisel {

DirectoryVisit DirectoryGuard::Enter(const std::string& path) {
  DirectoryId id{};
  if (QueryDirectoryId(path, id) != 0) {
    return DirectoryVisit::kUnknown;
  }
  if (std::find(branch_.begin(), branch_.end(), id) != branch_.end()) {
    return DirectoryVisit::kOnBranch;
  }
  if (!walked_.insert(id).second) {
    return DirectoryVisit::kWalkedBefore;
  }
  branch_.push_back(id);
  return DirectoryVisit::kNew;
}

void DirectoryGuard::Leave(DirectoryVisit visit) {
  if (visit == DirectoryVisit::kNew) {
    assert(!branch_.empty());
    branch_.pop_back();
  }
}

}  // namespace brisel
