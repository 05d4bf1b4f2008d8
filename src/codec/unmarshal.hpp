#pragma once
// Decoding the JSON list of an RPC request's arguments.
//
// Date-looking text (isoDateRegex plus a valid calendar date and clock) and
// date markers {"__date__":"<RFC 3339>"} whose text parses are recognised at
// any depth and arrive as text in one canonical RFC 3339 form: fraction up
// to nine digits with trailing zeros dropped, "Z" for a zero offset (so
// ".500+01:00" arrives as ".5+01:00", ".000Z" and "+00:00" as "Z"). Text or
// markers that look like dates but do not parse stay as they came. Numbers
// arrive as doubles.
#include <string_view>

#include "base/result.hpp"
#include "codec/value.hpp"

namespace varlo::codec {

// The walk that turns date text and date markers into points in time;
// returns the new value.
Value convertMarkersToTimes(Value value);

// Decodes `data` into `target`: a JSON list fills it, JSON null leaves it
// empty; text that is not JSON (empty input included), any other JSON value,
// or a point in time without a text form is an error, and `target` is left
// unchanged then.
[[nodiscard]] Status UnmarshalJSON(std::string_view data, List& target);

}  // namespace varlo::codec
