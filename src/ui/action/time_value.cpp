// Date-time fields: the text forms a page may post, and the default text a
// call carries.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "codec/time_text.hpp"
#include "ui/action/reflect.hpp"
#include "ui/action/value_text.hpp"

namespace varlo::ui {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// A left-to-right reader over one candidate form; every step fails softly.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool digits(int count, int& out) {
    if (pos_ + static_cast<std::size_t>(count) > text_.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    out = value;
    return true;
  }
  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  std::string_view rest() const { return text_.substr(pos_); }
  bool done() const { return pos_ == text_.size(); }
  void skip(std::size_t n) { pos_ += n; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Civil {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  int offset = 0;  // seconds east of UTC
};

bool date(Cursor& c, Civil& t) {
  return c.digits(4, t.year) && c.literal('-') && c.digits(2, t.month) && c.literal('-') && c.digits(2, t.day);
}
bool hourMinute(Cursor& c, Civil& t) { return c.digits(2, t.hour) && c.literal(':') && c.digits(2, t.minute); }

// An optional fraction of a second after the seconds: "." and digits, of
// which the first nine count.
bool fraction(Cursor& c, Civil& t) {
  if (!c.peek('.')) return true;
  const std::string_view rest = c.rest();
  std::size_t n = 1;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 1) return false;
  std::uint32_t nanos = 0;
  for (std::size_t i = 1; i < 10; ++i) nanos = nanos * 10 + (i < n ? static_cast<std::uint32_t>(rest[i] - '0') : 0);
  t.nanos = nanos;
  c.skip(n);
  return true;
}

// A numeric offset "-0700".
bool numericOffset(Cursor& c, Civil& t) {
  const bool west = c.peek('-');
  if (!west && !c.peek('+')) return false;
  c.skip(1);
  int hours = 0, minutes = 0;
  if (!c.digits(2, hours) || !c.digits(2, minutes) || hours > 23 || minutes > 59) return false;
  t.offset = (west ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

bool upper(char c) { return c >= 'A' && c <= 'Z'; }

// A zone abbreviation making up the rest of the text: three capitals, four
// ending in "T" (or "WITA"), five ending in "T", "ChST", "MeST", or "GMT"
// with an optional signed hour.
bool abbreviation(std::string_view text) {
  if (text == "ChST" || text == "MeST") return true;
  if (text.starts_with("GMT")) {
    std::string_view rest = text.substr(3);
    if (rest.empty()) return true;
    if (rest[0] != '+' && rest[0] != '-') return false;
    rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 2) return false;
    for (char c : rest) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }
  for (char c : text) {
    if (!upper(c)) return false;
  }
  switch (text.size()) {
    case 3:
      return true;
    case 4:
      return text[3] == 'T' || text == "WITA";
    case 5:
      return text[4] == 'T';
    default:
      return false;
  }
}

std::optional<codec::Time> toTime(const Civil& t) {
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > codec::DaysInMonth(t.year, t.month)) return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  codec::Time out;
  out.unixSeconds = codec::DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 +
                    t.minute * 60 + t.second - t.offset;
  out.nanos = t.nanos;
  out.offsetSeconds = t.offset;
  return out;
}

std::optional<codec::Time> dateOnly(std::string_view text) {
  Cursor c(text);
  Civil t;
  if (!date(c, t) || !c.done()) return std::nullopt;
  return toTime(t);
}

std::optional<codec::Time> dateHourMinute(std::string_view text) {
  Cursor c(text);
  Civil t;
  if (!date(c, t) || !c.literal('T') || !hourMinute(c, t) || !c.done()) return std::nullopt;
  return toTime(t);
}

std::optional<codec::Time> clockOnly(std::string_view text) {
  Cursor c(text);
  Civil t;
  if (!hourMinute(c, t) || !c.done()) return std::nullopt;
  return toTime(t);  // day one of month one of year zero
}

// "2006-01-02 15:04:05 -0700 MST"; with `utc` the abbreviation must be "UTC".
// The numeric offset gives the zone; the abbreviation is only checked.
std::optional<codec::Time> withZone(std::string_view text, bool utc) {
  Cursor c(text);
  Civil t;
  if (!date(c, t) || !c.literal(' ') || !hourMinute(c, t) || !c.literal(':') || !c.digits(2, t.second) ||
      !fraction(c, t) || !c.literal(' ') || !numericOffset(c, t) || !c.literal(' ')) {
    return std::nullopt;
  }
  if (utc ? c.rest() != "UTC" : !abbreviation(c.rest())) return std::nullopt;
  return toTime(t);
}

}  // namespace

Result<codec::Time> parseTimeValue(std::string_view value) {
  if (auto t = dateOnly(value)) return *t;
  if (auto t = dateHourMinute(value)) return *t;
  if (auto t = clockOnly(value)) return *t;
  if (auto t = withZone(value, false)) return *t;
  if (auto t = withZone(value, true)) return *t;
  // RFC 3339 with seconds, with or without a fraction of up to nine digits.
  if (auto t = codec::ParseRFC3339(value)) return *t;
  return Fail(fmt::format("cannot parse time: {}", value));
}

std::string timeDefaultText(const codec::Time& t) {
  const codec::CivilTime c = codec::LocalCivil(t);
  const int offsetMinutes = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 60;
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d} UTC", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, t.offsetSeconds < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
}

}  // namespace varlo::ui
