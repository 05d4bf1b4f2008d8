// The multipart reader: its results against a plain reference reading, and
// the work it does on bodies full of lines that look like delimiters.
#include "ui/action/multipart.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace varlo::ui::testing {
namespace {

// A reading of the same rules written for clarity, not speed: content ends
// at the first line break (CR LF, or a lone LF) followed by a delimiter line;
// every position of the body is tried in turn.
namespace reference {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool nextLine(std::string_view body, std::size_t& pos, std::string_view& line) {
  if (pos >= body.size()) return false;
  std::size_t end = pos;
  while (end < body.size() && body[end] != '\n') ++end;
  line = body.substr(pos, end - pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  pos = end < body.size() ? end + 1 : end;
  return true;
}

// 0: not a delimiter line, 1: a delimiter, 2: the closing one.
int delimiterLine(std::string_view line, std::string_view dash) {
  if (!line.starts_with(dash)) return 0;
  std::string_view rest = line.substr(dash.size());
  int kind = 1;
  if (rest.starts_with("--")) {
    kind = 2;
    rest.remove_prefix(2);
  }
  return trimSpace(rest).empty() ? kind : 0;
}

Result<MultipartForm> Parse(std::string_view contentType, std::string_view body, std::size_t maxValueBytes) {
  const std::string boundary = HeaderParam(contentType, "boundary");
  if (boundary.empty()) return Fail("no multipart boundary param in Content-Type");
  if (boundary.size() > 70) return Fail("multipart boundary too long");
  const std::string dash = "--" + boundary;
  MultipartForm form;
  std::size_t valueBytes = 0, pos = 0;
  std::string_view line;
  while (true) {
    if (!nextLine(body, pos, line)) return Fail("multipart: no parts found");
    const int d = delimiterLine(line, dash);
    if (d == 2) return form;
    if (d == 1) break;
  }
  for (std::size_t parts = 0;; ++parts) {
    if (parts >= kMaxMultipartParts) return Fail("multipart: too many parts");
    std::string name, filename;
    bool formData = false;
    const std::size_t headerStart = pos;
    while (true) {
      if (!nextLine(body, pos, line)) return Fail("multipart: unexpected end of part headers");
      if (pos - headerStart > kMaxPartHeaderBytes) return Fail("multipart: part headers too large");
      if (line.empty()) break;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return Fail("multipart: malformed part header");
      if (!equalsFold(trimSpace(line.substr(0, colon)), "Content-Disposition")) continue;
      const std::string_view value = trimSpace(line.substr(colon + 1));
      formData = equalsFold(trimSpace(value.substr(0, value.find(';'))), "form-data");
      name = HeaderParam(value, "name");
      filename = HeaderParam(value, "filename");
    }
    const std::size_t headerEnd = pos;
    std::size_t contentEnd = 0;
    int d = 0;
    for (std::size_t at = pos;; ++at) {
      if (at >= body.size()) return Fail("multipart: unexpected end of body");
      std::size_t lineStart;
      if (body.substr(at).starts_with("\r\n" + dash)) {
        lineStart = at + 2;
      } else if (body.substr(at).starts_with("\n" + dash)) {
        lineStart = at + 1;
      } else {
        continue;
      }
      std::size_t next = lineStart;
      nextLine(body, next, line);
      if ((d = delimiterLine(line, dash)) != 0) {
        contentEnd = at;
        pos = next;
        break;
      }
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
    if (d == 2) return form;
  }
}

}  // namespace reference

std::string Describe(const Result<MultipartForm>& form) {
  if (!form) return "error: " + form.error().message;
  std::string out = "files " + std::to_string(form->files);
  for (const auto& [name, values] : form->values) {
    for (const auto& value : values) out += "\n[" + name + "] = [" + value + "]";
  }
  return out;
}

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// Bodies made of pieces that stress the delimiter rules: delimiters with
// CR LF or a lone LF, look-alikes with text or blanks after them, closing
// delimiters, stray CRs and dashes.
TEST(Multipart, ReadsEveryBodyAsTheReferenceReadingDoes) {
  const std::vector<std::string> pieces = {
      "--XyZ\r\n",     "--XyZ\n",      "--XyZ--\r\n",   "--XyZ--",       "--XyZ  \r\n",  "--XyZx\r\n",
      "--XyZ-\n",      "--Xy\r\n",     "\r\n",          "\n",            "\r",           "-",
      "text",          "--XyZ--x\n",   "\r\n--XyZ",     "\n--XyZ",       "\n--XyZ--",
      "Content-Disposition: form-data; name=\"a\"\r\n\r\n",
      "Content-Disposition: form-data; name=\"b\"; filename=\"f\"\r\n\r\n",
      "Content-Disposition: form-data; name=\"a\"\n\n",
      "Content-Type: text/plain\r\n",  "broken\r\n",
  };
  std::mt19937 random(20240501);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string body = i % 2 == 0 ? "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" : "";
    for (int n = length(random); n > 0; --n) body += pieces[pick(random)];
    const auto expected = reference::Parse(kType, body, 64);
    const auto actual = ParseMultipartForm(kType, body, 64);
    ASSERT_EQ(Describe(actual), Describe(expected)) << "body: " << body;
    read += expected.has_value();
  }
  EXPECT_GT(read, 2000) << "the bodies include many that read";
}

// Bodies of about `size` bytes whose content is full of lines that look like
// delimiters and are not; each ends with one real part closed properly.
constexpr std::string_view kHead = "--XyZ\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n";
constexpr std::string_view kTail = "\r\n--XyZ--\r\n";
std::string Adversarial(std::string_view line, std::size_t size) {
  std::string body(kHead);
  while (body.size() < size) body += line;
  return body += kTail;
}

TEST(Multipart, WorkGrowsWithTheBodyNotItsSquare) {
  constexpr std::size_t kSize = 512 * 1024;
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"look-alikes after a lone LF", "\n--XyZx"},
      {"look-alikes after CR LF", "\r\n--XyZx"},
      {"both kinds", "\n--XyZx\r\n--XyZy"},
      {"bare line breaks", "\n"},
  };
  for (const auto& c : cases) {
    const std::string body = Adversarial(c.line, kSize);
    MultipartWork work;
    const auto form = ParseMultipartForm(kType, body, body.size(), &work);
    ASSERT_TRUE(form) << c.name << ": " << form.error().message;
    ASSERT_EQ(form->values.at("v").size(), 1u) << c.name;
    EXPECT_EQ(form->values.at("v")[0], body.substr(kHead.size(), body.size() - kHead.size() - kTail.size()))
        << c.name;
    // Each search passes a byte a bounded number of times.
    EXPECT_LE(work.scanned, 8 * body.size()) << c.name;
  }
}

}  // namespace
}  // namespace varlo::ui::testing
