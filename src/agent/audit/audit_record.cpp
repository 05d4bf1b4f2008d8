/*
 * Turns audit records into single-line JSON and back. An order-keeping JSON object makes members
 * come out in the order RecordLine sets them, with empty texts and absent numbers left out.
 * Parsing requires a sequence number, a time, an event and a 64-character previous hash, and reads
 * every other member leniently. The time, cutting and outcome helpers serve both the trail and the
 * callers that build records.
 */
#include "agent/audit/audit_record.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace varlo::agent::audit {

namespace {

using Json = nlohmann::ordered_json;

// Leaving empty texts out keeps lines short, and textOf gives an empty string for a missing
// member, so the value reads back the same.
void putText(Json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

std::string textOf(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only unsigned integers count. A negative, fractional or text value reads as absent rather than
// failing the line.
std::optional<std::uint64_t> countOf(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

std::string UtcTimeText(std::chrono::system_clock::time_point t) {
  // The time is floored, not rounded, so 09.9996 s prints as 09.999 and a time never moves into
  // the next second or day.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  const auto day = std::chrono::floor<std::chrono::days>(ms);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

Result<std::chrono::system_clock::time_point> ParseUtcTimeText(std::string_view text) {
  int y, mo, d, h, mi, s, ms;
  char z = 0;
  const std::string copy(text);
  // A length of exactly 24 and a final 'Z' admit only the form UtcTimeText writes. day.ok() below
  // then refuses dates such as February 30.
  if (text.size() != 24 ||
      std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &s, &ms, &z) != 8 || z != 'Z') {
    return Fail("not a UTC time: " + copy);
  }
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return Fail("not a UTC time: " + copy);
  return std::chrono::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) +
         std::chrono::milliseconds(ms);
}

std::string_view CutText(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // For example, "aé" is 61 C3 A9. Cut at 2, text[2] is the continuation byte A9, so end steps
  // back to 1 and only "a" remains. text[end] is in range because the text is longer than `bytes`
  // here.
  std::size_t end = bytes;
  // Back to the start of the character the cut falls in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view OutcomeOfError(std::string_view error) {
  return error.find("cancelled at the agent's time limit") != std::string_view::npos ? outcome::kCancelled
                                                                                      : outcome::kError;
}

std::string RecordLine(const AuditRecord& r) {
  Json j;
  j["seq"] = r.seq;
  j["time"] = UtcTimeText(r.time);
  j["event"] = r.event;
  putText(j, "party_id", r.partyID);
  putText(j, "method", r.method);
  putText(j, "subject", r.subject);
  putText(j, "outcome", r.outcome);
  putText(j, "rule", r.rule);
  if (r.rows) j["rows"] = *r.rows;
  if (r.replyBytes) j["reply_bytes"] = *r.replyBytes;
  // Truncated toward zero to three decimals: 12.34567 ms becomes 12345.67, then 12345, then
  // 12.345.
  if (r.durationMs) j["duration_ms"] = static_cast<double>(static_cast<std::int64_t>(*r.durationMs * 1000)) / 1000;
  if (r.startedSeq) j["started_seq"] = *r.startedSeq;
  putText(j, "text", r.text);
  if (r.textCut) j["text_cut"] = true;
  putText(j, "detail", r.detail);
  putText(j, "account", r.account);
  putText(j, "old", r.oldValue);
  putText(j, "new", r.newValue);
  putText(j, "from", r.fromVersion);
  putText(j, "to", r.toVersion);
  putText(j, "anchor", r.anchor);
  j["prev"] = r.prev;
  // Dumped compact with no indent, so the record stays on one line; stray non-UTF-8 bytes are
  // replaced instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<AuditRecord> ParseRecordLine(std::string_view line) {
  // Parsed without exceptions: a malformed line yields a discarded value, which is reported as a
  // failure.
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("not a JSON object");
  AuditRecord r;
  const auto seq = countOf(j, "seq");
  if (!seq) return Fail("no sequence number");
  r.seq = *seq;
  auto time = ParseUtcTimeText(textOf(j, "time"));
  if (!time) return std::unexpected(time.error());
  r.time = *time;
  r.event = textOf(j, "event");
  if (r.event.empty()) return Fail("no event");
  r.prev = textOf(j, "prev");
  // Only the length is checked: 64 is the hex length of a SHA-256 digest.
  if (r.prev.size() != 64) return Fail("no previous record's hash");
  r.partyID = textOf(j, "party_id");
  r.method = textOf(j, "method");
  r.subject = textOf(j, "subject");
  r.outcome = textOf(j, "outcome");
  r.rule = textOf(j, "rule");
  r.rows = countOf(j, "rows");
  r.replyBytes = countOf(j, "reply_bytes");
  // Any number is taken, integer or fractional, because RecordLine writes three decimals.
  if (const auto it = j.find("duration_ms"); it != j.end() && it->is_number()) r.durationMs = it->get<double>();
  r.startedSeq = countOf(j, "started_seq");
  r.text = textOf(j, "text");
  if (const auto it = j.find("text_cut"); it != j.end() && it->is_boolean()) r.textCut = it->get<bool>();
  r.detail = textOf(j, "detail");
  r.account = textOf(j, "account");
  r.oldValue = textOf(j, "old");
  r.newValue = textOf(j, "new");
  r.fromVersion = textOf(j, "from");
  r.toVersion = textOf(j, "to");
  r.anchor = textOf(j, "anchor");
  return r;
}

}  // namespace varlo::agent::audit
