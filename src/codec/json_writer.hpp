#pragma once
// Streaming JSON writer shared by every module that produces JSON for a peer
// or a file. Its output rules are exact: "<", ">", "&", U+2028 and U+2029 are
// written as \u escapes, invalid UTF-8 becomes \ufffd, numbers take the
// shortest form that reads back exactly (plain decimal from 1e-6 up to below
// 1e21, exponent form otherwise), and a non-finite number is an error.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codec/value.hpp"

namespace varlo::codec {

class JsonWriter {
 public:
  // indent > 0 writes one member or element per line, indented by that many
  // spaces per level, with a blank after each colon.
  explicit JsonWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view text);
  [[nodiscard]] Status Number(double value);
  void Integer(std::int64_t value);
  void Unsigned(std::uint64_t value);
  // A point in time as RFC 3339 text with up to nine fraction digits
  // (trailing zeros dropped) and "Z" for a zero offset; an error for a time
  // that has no such form (year outside 0..9999, offset of 24 hours or more).
  [[nodiscard]] Status Timestamp(const Time& value);
  void Bool(bool value);
  void Null();
  // Text that is already JSON (one complete value).
  void Raw(std::string_view json);

  std::string& output() { return out_; }

 private:
  bool separate();
  void beforeValue();
  template <class Write>
  void token(std::size_t maxBytes, Write write);  // write(char*) -> end
  void newline(std::size_t depth);

  std::string& out_;
  int indent_;
  std::vector<std::size_t> counts_;  // values written in each open container
  bool afterKey_ = false;
};

namespace detail {
// Writes `text` as a JSON string literal, quotes included, at `to`, which
// has room for MaxJsonStringBytes(text.size()) bytes; returns the end.
char* WriteJsonString(char* to, std::string_view text);
constexpr std::size_t MaxJsonStringBytes(std::size_t size) { return 6 * size + 2; }
// Texts above this size are measured first rather than given the worst case.
inline constexpr std::size_t kShortJsonString = 4096;
void AppendLongJsonString(std::string& out, std::string_view text);
}  // namespace detail

// Appends `text` as a JSON string literal, quotes included.
inline void AppendJsonString(std::string& out, std::string_view text) {
  if (text.size() > detail::kShortJsonString) return detail::AppendLongJsonString(out, text);
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + detail::MaxJsonStringBytes(text.size()), [old, text](char* p, std::size_t) {
    return static_cast<std::size_t>(detail::WriteJsonString(p + old, text) - p);
  });
}

// Appends the writer's form of a finite number; an error for NaN or infinity.
[[nodiscard]] Status AppendJsonNumber(std::string& out, double value);

// Every value starts with the separator it owes: a comma after an earlier
// element or member, and in indented mode a line break and indentation.
// Returns whether a comma is still to be written (compact mode), so that
// callers can write it together with their token.
inline bool JsonWriter::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return false;
  }
  if (counts_.empty()) return false;
  const bool comma = counts_.back()++ > 0;
  if (indent_ == 0) return comma;
  if (comma) out_ += ',';
  newline(counts_.size());
  return false;
}

inline void JsonWriter::beforeValue() {
  if (separate()) out_ += ',';
}

template <class Write>
void JsonWriter::token(std::size_t maxBytes, Write write) {
  const bool comma = separate();
  const std::size_t old = out_.size();
  out_.resize_and_overwrite(old + maxBytes + 1, [&](char* p, std::size_t) {
    char* q = p + old;
    if (comma) *q++ = ',';
    return static_cast<std::size_t>(write(q) - p);
  });
}

inline void JsonWriter::Key(std::string_view key) {
  if (key.size() > detail::kShortJsonString) {
    beforeValue();
    AppendJsonString(out_, key);
    out_ += ':';
  } else {
    token(detail::MaxJsonStringBytes(key.size()) + 1, [key](char* q) {
      q = detail::WriteJsonString(q, key);
      *q++ = ':';
      return q;
    });
  }
  if (indent_ > 0) out_ += ' ';
  afterKey_ = true;
}

inline void JsonWriter::String(std::string_view text) {
  if (text.size() > detail::kShortJsonString) {
    beforeValue();
    AppendJsonString(out_, text);
    return;
  }
  token(detail::MaxJsonStringBytes(text.size()), [text](char* q) { return detail::WriteJsonString(q, text); });
}

inline void JsonWriter::Integer(std::int64_t value) {
  token(20, [value](char* q) { return std::to_chars(q, q + 20, value).ptr; });
}

inline void JsonWriter::Null() {
  token(4, [](char* q) {
    std::memcpy(q, "null", 4);
    return q + 4;
  });
}

}  // namespace varlo::codec
