// Walks of a directory tree that links can lead astray: a link back up the tree would be
// followed forever, and two links to one directory would walk it twice. The guard tells, by
// device and inode, a directory being walked higher up the branch and one walked earlier in the
// walk from a new one. Memory: one identity for every directory walked.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace brisel {

enum class DirectoryVisit {
  kNew,           // not met before: walk it, then Leave
  kUnknown,       // its identity cannot be had: walk it, then Leave
  kOnBranch,      // being walked higher up the same branch: a link back up the tree
  kWalkedBefore,  // walked earlier in this walk, reached again through another link
};

class DirectoryGuard {
 public:
  // What the directory `path` is to this walk. kNew and kUnknown mean the caller walks it and
  // calls Leave with the same answer when done; the other two mean it is not listed again.
  // kOnBranch wins when both hold. Prints nothing.
  [[nodiscard]] DirectoryVisit Enter(const std::string& path);

  // Ends the walk of the directory that Enter answered `visit` for.
  void Leave(DirectoryVisit visit);

 private:
  struct Order {
    bool operator()(const brisel::DirectoryId& a, const brisel::DirectoryId& b) const {
      return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
  };
  std::vector<brisel::DirectoryId> branch_;
  std::set<brisel::DirectoryId, Order> walked_;
};

}  // namespace brisel
