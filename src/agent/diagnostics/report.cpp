/*
 * Renders a Report as plain text or JSON and supplies the outcome helpers that the checks and the
 * runner use. Outcomes are ordered Ok, Warn, Fail by rank, and Worse and Report::Overall rely on
 * that order. Both renderings stamp the report time in UTC to the second, tally rows per outcome,
 * and emit rows in stored order. RedactSecrets edits rows in place, so it has to run before either
 * rendering.
 */
#include "agent/diagnostics/report.hpp"

#include <ctime>

#include "codec/json_writer.hpp"

namespace varlo::diagnostics {

namespace {

// An out-of-range value ranks as Fail, the worst.
int rank(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return 0;
    case Outcome::Warn:
      return 1;
    case Outcome::Fail:
      return 2;
  }
  return 2;
}

std::string utcText(std::chrono::system_clock::time_point at) {
  // to_time_t drops fractions of a second. gmtime_s and gmtime_r are the thread-safe forms and
  // take their arguments in opposite order.
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char text[32];
  // The YYYY-MM-DDTHH:MM:SSZ form is 20 characters plus the terminator, well within 32.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

void replaceAll(std::string& text, const std::string& what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement is never scanned again. Example:
  // "ab" in "abab" with "***" gives "******".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Continuation lines of a multi-line text stay under the first one.
std::string indented(std::string_view text, std::string_view indent) {
  // A text that ends in a newline also ends in the indent.
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

std::string_view OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "OK";
    case Outcome::Warn:
      return "WARN";
    case Outcome::Fail:
      return "FAIL";
  }
  return "FAIL";
}

// On a tie, a is returned.
Outcome Worse(Outcome a, Outcome b) { return rank(a) >= rank(b) ? a : b; }

int Report::Count(Outcome outcome) const {
  int n = 0;
  for (const auto& row : rows) n += row.outcome == outcome ? 1 : 0;
  return n;
}

Outcome Report::Overall() const {
  Outcome worst = Outcome::Ok;
  // With no rows this stays Ok.
  for (const auto& row : rows) worst = Worse(worst, row.outcome);
  return worst;
}

std::string ReportText(const Report& report) {
  std::string out = "VARLO Agent diagnostics, " + utcText(report.at) + ", build " + report.build + ", " +
                    std::to_string(report.millis) + " ms\n";
  out += std::to_string(report.Count(Outcome::Ok)) + " OK, " + std::to_string(report.Count(Outcome::Warn)) +
         " WARN, " + std::to_string(report.Count(Outcome::Fail)) + " FAIL\n";
  constexpr std::string_view indent = "         ";
  for (const auto& row : report.rows) {
    // An 8-character tag column inside the 9-space indent. For example, "[FAIL]" is followed by 2
    // spaces and "[OK]" by 4. The space after it brings the row to the indent's width.
    std::string word(indent.size() - 1, ' ');
    const std::string_view outcome = OutcomeWord(row.outcome);
    word[0] = '[';
    word.replace(1, outcome.size(), outcome);
    word[1 + outcome.size()] = ']';
    out += "\n" + word + " " + row.section + ": " + row.subject + " (" + std::to_string(row.millis) + " ms)\n";
    // Continuation lines get 7 more spaces, the width of "found: " and of "fix:   ", so wrapped
    // text lines up under the first line.
    out += std::string(indent) + "found: " + indented(row.found, std::string(indent) + "       ") + "\n";
    if (!row.hint.empty()) out += std::string(indent) + "fix:   " + indented(row.hint, std::string(indent) + "       ") + "\n";
  }
  return out;
}

std::string ReportJson(const Report& report) {
  std::string out;
  codec::JsonWriter w(out);
  w.BeginObject();
  w.Key("at");
  w.String(utcText(report.at));
  w.Key("build");
  w.String(report.build);
  w.Key("millis");
  w.Integer(report.millis);
  w.Key("summary");
  w.BeginObject();
  w.Key("ok");
  w.Integer(report.Count(Outcome::Ok));
  w.Key("warn");
  w.Integer(report.Count(Outcome::Warn));
  w.Key("fail");
  w.Integer(report.Count(Outcome::Fail));
  w.EndObject();
  w.Key("rows");
  w.BeginArray();
  for (const auto& row : report.rows) {
    w.BeginObject();
    w.Key("section");
    w.String(row.section);
    w.Key("subject");
    w.String(row.subject);
    w.Key("outcome");
    w.String(OutcomeWord(row.outcome));
    w.Key("found");
    w.String(row.found);
    w.Key("hint");
    w.String(row.hint);
    w.Key("millis");
    w.Integer(row.millis);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return out;
}

void RedactSecrets(Report& report, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // Secrets under 4 characters are skipped, and that includes empty ones.
    if (secret.size() < 4) continue;
    for (auto& row : report.rows) {
      for (std::string* text : {&row.section, &row.subject, &row.found, &row.hint}) replaceAll(*text, secret, "***");
    }
  }
}

}  // namespace varlo::diagnostics
