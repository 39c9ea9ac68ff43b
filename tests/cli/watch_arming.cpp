// Linked into the watch tests' copy of the converter only: BRISEL_TEST_WATCH in its
// environment arms the watch's test hooks before main runs. "no-events" makes every input look
// like one on a file system without file events; "summary=MS" makes the summaries come every
// MS milliseconds instead of every hour; "renew=MS" renews the session (and scans the input
// against the record) every MS milliseconds instead of every day. Any of them may be given,
// separated by commas.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_events.h"
#include "walk/watch.h"

namespace {

bool Arm() {
  const char* setting = std::getenv("BRISEL_TEST_WATCH");
  if (setting == nullptr) {
    return false;
  }
  const std::string text = setting;
  if (text.find("no-events") != std::string::npos) {
    brisel::SetNoFileEventsForTesting();
  }
  if (const std::size_t at = text.find("summary="); at != std::string::npos) {
    brisel::SetWatchSummaryIntervalForTesting(std::atoll(text.c_str() + at + 8));
  }
  if (const std::size_t at = text.find("renew="); at != std::string::npos) {
    brisel::SetWatchRenewIntervalForTesting(std::atoll(text.c_str() + at + 6));
  }
  return true;
}

const bool armed = Arm();

}  // namespace
