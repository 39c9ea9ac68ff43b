#include "walk/entry_hook.h"

#include <utility>

namespace brisel {

namespace {

std::function<void(const std::string&)> entryHook;

}  // namespace

void SetEntryHookForTesting(std::function<void(const std::string& path)> hook) {
  entryHook = std::move(hook);
}

void CallEntryHook(const std::string& path) {
  if (entryHook) {
    entryHook(path);
  }
}

}  // namespace brisel
