// The platform's fault harness across a process boundary, for tests that run a program: the
// test copies of the converter and the inspector (Brisel_Converter_faults, Brisel_Inspect_faults)
// read a plan from BRISEL_TEST_FAULT before main and arm the harness with it, and write what
// the harness saw to the file BRISEL_TEST_FAULT_LOG names when they exit. The installed
// programs are built without this entry and never read either variable.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fault_harness.h"

namespace testsupport {

inline constexpr const char* FAULT_PLAN_VARIABLE = "BRISEL_TEST_FAULT";
inline constexpr const char* FAULT_LOG_VARIABLE = "BRISEL_TEST_FAULT_LOG";

// A plan as text: "KINDS:N:ERRNO", then ":persistent" when every counted call from the N-th on
// fails. KINDS is "all" or kinds joined by "," ("write,close"); N 0 only counts.
inline std::string FaultPlanText(const brisel::FaultPlan& plan) {
  std::string kinds;
  if (plan.calls == brisel::FAULT_ALL_CALLS) {
    kinds = "all";
  }
  for (int kind = 0; kind < brisel::FAULT_CALL_KINDS && kinds != "all"; ++kind) {
    const auto call = static_cast<brisel::FaultCall>(kind);
    if ((plan.calls & brisel::FaultCallBit(call)) != 0) {
      kinds += (kinds.empty() ? "" : ",") + std::string(brisel::FaultCallName(call));
    }
  }
  return kinds + ":" + std::to_string(plan.failAt) + ":" + std::to_string(plan.error) +
         (plan.persistent ? ":persistent" : "");
}

// The plan `text` writes (as FaultPlanText makes it). False when it is not one.
inline bool ParseFaultPlan(std::string_view text, brisel::FaultPlan& plan) {
  std::vector<std::string> parts;
  std::istringstream fields{std::string(text)};
  for (std::string part; std::getline(fields, part, ':');) {
    parts.push_back(part);
  }
  if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "persistent")) {
    return false;
  }
  brisel::FaultPlan parsed;
  parsed.persistent = parts.size() == 4;
  if (parts[0] != "all") {
    parsed.calls = 0;
    std::istringstream kinds(parts[0]);
    for (std::string name; std::getline(kinds, name, ',');) {
      brisel::FaultCall call{};
      if (!brisel::FaultCallNamed(name, call)) {
        return false;
      }
      parsed.calls |= brisel::FaultCallBit(call);
    }
  }
  char* end = nullptr;
  parsed.failAt = std::strtoll(parts[1].c_str(), &end, 10);
  if (parts[1].empty() || *end != '\0' || parsed.failAt < 0) {
    return false;
  }
  parsed.error = static_cast<int>(std::strtol(parts[2].c_str(), &end, 10));
  if (parts[2].empty() || *end != '\0' || parsed.error < 0) {
    return false;
  }
  plan = parsed;
  return true;
}

// The variables that give a test copy of a program `plan`, its counts going to `log`.
inline std::vector<std::pair<std::string, std::string>> FaultPlanEnvironment(
    const brisel::FaultPlan& plan, const std::string& log) {
  return {{FAULT_PLAN_VARIABLE, FaultPlanText(plan)}, {FAULT_LOG_VARIABLE, log}};
}

// The log a test copy wrote at its exit ("counted N", "struck N", "first-struck KIND", then one
// line per kind of call: "open N", ...). False when there is none (the child did not exit, or was
// no test copy).
inline bool ReadFaultLog(const std::string& log, brisel::FaultCounts& counts) {
  std::ifstream file(log);
  if (!file) {
    return false;
  }
  counts = brisel::FaultCounts{};
  bool complete = false;
  for (std::string name; file >> name;) {
    brisel::FaultCall call{};
    if (name == "first-struck") {
      std::string kind;
      if (!(file >> kind) || !brisel::FaultCallNamed(kind, counts.firstStruck)) {
        return false;
      }
      continue;
    }
    std::int64_t value = 0;
    if (!(file >> value)) {
      return false;
    }
    if (name == "counted") {
      counts.counted = value;
    } else if (name == "struck") {
      counts.struck = value;
    } else if (brisel::FaultCallNamed(name, call)) {
      counts.byCall[static_cast<int>(call)] = value;
      complete = complete || call == static_cast<brisel::FaultCall>(brisel::FAULT_CALL_KINDS - 1);
    }
  }
  return complete;
}

}  // namespace testsupport
