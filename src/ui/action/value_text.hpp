#pragma once
// Values to and from text for binding (internal to the action module). Readers take plain decimal text (an
// optional sign for signed and floating-point values) and fail with
// `parsing "<text>": invalid syntax` or `parsing "<text>": value out of
// range`.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codec/value.hpp"

namespace varlo::ui {

[[nodiscard]] Result<std::int64_t> ParseDecimalInt(std::string_view text);
[[nodiscard]] Result<std::uint64_t> ParseDecimalUint(std::string_view text);
// Decimal floating-point syntax ("1.5", ".5", "1e3", "inf", "nan") and
// hexadecimal mantissas with a binary exponent ("0x1.8p3"). An overflow is a
// range error; an underflow reads as the nearest representable value.
[[nodiscard]] Result<double> ParseDecimalFloat(std::string_view text);

// "2024-05-01 13:45:00 +0200 UTC": the time at its own offset.
std::string timeDefaultText(const codec::Time& t);

}  // namespace varlo::ui
