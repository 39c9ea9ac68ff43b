#include "platform/clock.h"

namespace brisel {

int CurrentLocalTime(std::tm& now) {
  const std::time_t seconds = std::time(nullptr);
  std::tm local{};
  if (seconds == static_cast<std::time_t>(-1) || ::localtime_r(&seconds, &local) == nullptr) {
    return 1;
  }
  now = local;
  return 0;
}

}  // namespace brisel
