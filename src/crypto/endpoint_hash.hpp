#pragma once
// Endpoint naming: how a party id becomes the normalised endpoint id, and the
// 40-hex-digit endpoint hash under which the central server pings a running
// instance. The central server computes the same hash, so every step here
// must agree with it byte for byte. Nothing here keeps state.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varlo::crypto {

inline constexpr std::string_view kEndpointPrefix = "endpoint.";
inline constexpr std::size_t kEndpointHashTableBytes = 600;
inline constexpr std::size_t kEndpointHashDigits = 40;

// Drops a leading "endpoint." and trims white space at both ends.
std::string GenerateEndpointName(std::string_view name);

// A name that begins with "endpoint." keeps its text (GenerateEndpointName);
// any other is trimmed and normalised with normalizeString.
std::string GenerateEndpointId(std::string_view name);

// The normalisation of a party id, in this order: drop a leading
// "endpoint."; trim white space (the Unicode White_Space characters) at both
// ends; canonical decomposition, removal of non-spacing marks (category Mn),
// canonical composition; removal of every line feed, then every carriage
// return; removal of the 29 characters \ / , < > ? | ' " ; : [ ] { } = + ( ) * & ^ $ # @ ! % ` ~;
// the simple one-to-one lower-case mapping. Bytes that are not valid UTF-8
// count as U+FFFD each.
std::string normalizeString(std::string_view text);

// Lower-case hexadecimal of table[i] XOR id[i mod n] for the first 20 bytes,
// where id is GenerateEndpointId(name) and n its length in bytes. `table` is
// the deployment's 600-byte endpoint hash table. A party id whose endpoint id
// comes out empty has no hash and gives an error naming the party id.
[[nodiscard]] Result<std::string> GenerateEndpointHash(std::string_view name, std::span<const std::uint8_t> table);

}  // namespace varlo::crypto
