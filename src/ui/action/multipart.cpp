// multipart/form-data bodies (RFC 7578 on the MIME multipart framing).
#include "ui/action/multipart.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii_text.hpp"

namespace varlo::ui {

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads one parameter value at `s` (a token up to ";" or a quoted string
// with backslash escapes) and advances past it.
std::string paramValue(std::string_view& s) {
  std::string value;
  if (!s.empty() && s.front() == '"') {
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      value += s[i];
    }
    s.remove_prefix(i < s.size() ? i + 1 : i);
    return value;
  }
  const std::size_t end = s.find(';');
  value = std::string(trimSpace(s.substr(0, end)));
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return value;
}

// Searches of the body, counting the bytes they pass over.
class Scanner {
 public:
  explicit Scanner(std::string_view body) : body_(body) {}
  std::string_view body() const { return body_; }
  std::size_t scanned() const { return scanned_; }

  // The first `text` at or after `from`, or npos.
  std::size_t find(std::string_view text, std::size_t from) {
    const std::size_t at = body_.find(text, from);
    count(from, at == std::string_view::npos ? body_.size() : at + text.size());
    return at;
  }
  std::size_t find(char c, std::size_t from) { return find(std::string_view(&c, 1), from); }

 private:
  void count(std::size_t from, std::size_t end) {
    if (end > from) scanned_ += std::min(end, body_.size()) - std::min(from, body_.size());
  }

  std::string_view body_;
  std::size_t scanned_ = 0;
};

// One line of the body from `pos`, without its line break; advances `pos`
// past the break. False at the end of the body.
bool nextLine(Scanner& scan, std::size_t& pos, std::string_view& line) {
  const std::string_view body = scan.body();
  if (pos >= body.size()) return false;
  const std::size_t lf = scan.find('\n', pos);
  const std::size_t end = lf == std::string_view::npos ? body.size() : lf;
  line = body.substr(pos, end - pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  pos = lf == std::string_view::npos ? body.size() : lf + 1;
  return true;
}

// A delimiter line: "--boundary" (or the closing "--boundary--") followed
// only by blanks.
enum class Delimiter { None, Next, Close };
Delimiter delimiterLine(std::string_view line, std::string_view dash) {
  if (!line.starts_with(dash)) return Delimiter::None;
  std::string_view rest = line.substr(dash.size());
  Delimiter kind = Delimiter::Next;
  if (rest.starts_with("--")) {
    kind = Delimiter::Close;
    rest.remove_prefix(2);
  }
  return trimSpace(rest).empty() ? kind : Delimiter::None;
}

}  // namespace

std::string HeaderParam(std::string_view headerValue, std::string_view param) {
  std::string_view s = headerValue;
  const std::size_t first = s.find(';');
  if (first == std::string_view::npos) return {};
  s.remove_prefix(first + 1);
  while (!s.empty()) {
    s = trimSpace(s);
    const std::size_t eq = s.find('=');
    const std::size_t semi = s.find(';');
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      if (semi == std::string_view::npos) return {};
      s.remove_prefix(semi + 1);
      continue;
    }
    const std::string_view name = trimSpace(s.substr(0, eq));
    s.remove_prefix(eq + 1);
    s = trimSpace(s);
    std::string value = paramValue(s);
    if (ascii::EqualsFold(name, param)) return value;
    const std::size_t next = s.find(';');
    if (next == std::string_view::npos) return {};
    s.remove_prefix(next + 1);
  }
  return {};
}

namespace {

Result<MultipartForm> parseMultipart(std::string_view contentType, Scanner& scan, std::size_t maxValueBytes) {
  const std::string_view body = scan.body();
  const std::string boundary = HeaderParam(contentType, "boundary");
  if (boundary.empty()) return Fail("no multipart boundary param in Content-Type");
  if (boundary.size() > 70) return Fail("multipart boundary too long");
  const std::string dash = "--" + boundary;
  // Content ends at a line break followed by the delimiter.
  const std::string crlfDash = "\r\n" + dash;
  const std::string lfDash = "\n" + dash;

  MultipartForm form;
  std::size_t valueBytes = 0;
  std::size_t pos = 0;
  std::string_view line;
  // The next place of each line break followed by the delimiter, at or after
  // where the last search began (npos: none up to the end). Searches only
  // move forward, so each is made again only once passed: each byte is then
  // searched a bounded number of times, however many look-alike lines the
  // content holds.
  std::size_t nextCrlfDash = 0;
  std::size_t nextLfDash = 0;
  bool searched = false;
  // The preamble, up to the first delimiter line.
  while (true) {
    if (!nextLine(scan, pos, line)) return Fail("multipart: no parts found");
    const Delimiter d = delimiterLine(line, dash);
    if (d == Delimiter::Close) return form;
    if (d == Delimiter::Next) break;
  }
  for (std::size_t parts = 0;; ++parts) {
    if (parts >= kMaxMultipartParts) return Fail("multipart: too many parts");
    // Headers up to the empty line.
    std::string name, filename;
    bool formData = false;
    const std::size_t headerStart = pos;
    while (true) {
      if (!nextLine(scan, pos, line)) return Fail("multipart: unexpected end of part headers");
      if (pos - headerStart > kMaxPartHeaderBytes) return Fail("multipart: part headers too large");
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return Fail("multipart: malformed part header");
      if (!ascii::EqualsFold(trimSpace(line.substr(0, colon)), "Content-Disposition")) continue;
      const std::string_view value = trimSpace(line.substr(colon + 1));
      formData = ascii::EqualsFold(trimSpace(value.substr(0, value.find(';'))), "form-data");
      name = HeaderParam(value, "name");
      filename = HeaderParam(value, "filename");
    }
    const std::size_t headerEnd = pos;
    // Content up to the next line break followed by a delimiter line; a
    // look-alike line inside the content (the boundary with more text
    // after it) belongs to the content.
    std::size_t contentEnd = std::string_view::npos;
    Delimiter d = Delimiter::None;
    for (std::size_t from = pos;;) {
      if (!searched || (nextCrlfDash != std::string_view::npos && nextCrlfDash < from)) {
        nextCrlfDash = scan.find(crlfDash, from);
      }
      if (!searched || (nextLfDash != std::string_view::npos && nextLfDash < from)) {
        nextLfDash = scan.find(lfDash, from);
      }
      searched = true;
      std::size_t at = nextCrlfDash;
      std::size_t lineStart = at + 2;
      if (const std::size_t lf = nextLfDash; lf < at) {
        at = lf;
        lineStart = lf + 1;
      }
      if (at == std::string_view::npos) return Fail("multipart: unexpected end of body");
      std::size_t next = lineStart;
      nextLine(scan, next, line);
      d = delimiterLine(line, dash);
      if (d != Delimiter::None) {
        contentEnd = at;
        pos = next;
        break;
      }
      from = at + 1;
    }
    if (formData && !name.empty()) {
      const std::string_view content = body.substr(headerEnd, contentEnd - headerEnd);
      if (!filename.empty()) {
        ++form.files;
      } else {
        valueBytes += content.size();
        if (valueBytes > maxValueBytes) return Fail("multipart: message too large");
        form.values[name].emplace_back(content);
      }
    }
    if (d == Delimiter::Close) return form;
  }
}

}  // namespace

Result<MultipartForm> ParseMultipartForm(std::string_view contentType, std::string_view body,
                                         std::size_t maxValueBytes, MultipartWork* work) {
  Scanner scan(body);
  auto result = parseMultipart(contentType, scan, maxValueBytes);
  if (work != nullptr) work->scanned += scan.scanned();
  return result;
}

}  // namespace varlo::ui
