#pragma once
// Wiping buffers that held secret material in ordinary containers: a page call's JSON text and
// its parsed arguments, a reply once it was handed over. The wipe cannot be optimised away.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace quelt {

void wipe(void* data, std::size_t size) noexcept;
// The whole buffer of `text`, then empties it.
void wipe(std::string& text) noexcept;
// Every string and number in `value` (member names stay), then makes it null.
void wipe_json(nlohmann::json& value) noexcept;

}  // namespace quelt
