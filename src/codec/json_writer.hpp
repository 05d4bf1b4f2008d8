#pragma once
// Streaming JSON writer shared by every module that produces JSON for a peer
// or a file. Its output rules are exact: "<", ">", "&", U+2028 and U+2029 are
// written as \u escapes, invalid UTF-8 becomes \ufffd, numbers take the
// shortest form that reads back exactly (plain decimal from 1e-6 up to below
// 1e21, exponent form otherwise), and a non-finite number is an error.
#include <cstdint>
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
  void beforeValue();
  void newline(std::size_t depth);

  std::string& out_;
  int indent_;
  std::vector<std::size_t> counts_;  // values written in each open container
  bool afterKey_ = false;
};

// Appends `text` as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

// Appends the writer's form of a finite number; an error for NaN or infinity.
[[nodiscard]] Status AppendJsonNumber(std::string& out, double value);

}  // namespace varlo::codec
