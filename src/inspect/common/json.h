// The JSON values of Brisel_Inspect's outputs: members kept in the order they were added, and
// numbers held as float32, so that each is written in the shortest form that reads back to the
// same float32 (and a value that is not finite as null).
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brisel {

using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                  std::int64_t, std::uint64_t, float>;

}  // namespace brisel
