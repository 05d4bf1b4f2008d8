#pragma once
// The generic value that travels between the agent's modules and its peers:
// null, boolean, number (double), integer (SQL integers stay integers on the
// wire), text, list, object with text keys, and a point in time with its UTC
// offset.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace varlo::codec {

// An instant plus the UTC offset it was given in.
struct Time {
  std::int64_t unixSeconds = 0;   // seconds since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;        // 0..999,999,999
  std::int32_t offsetSeconds = 0; // east of UTC
  friend bool operator==(const Time&, const Time&) = default;
};

class Value;
using List = std::vector<Value>;
// Members in ascending byte order of their keys, the order they are written in.
using Object = std::map<std::string, Value>;

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, double, std::int64_t, std::string, List, Object, Time>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(std::int64_t i) : v_(i) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Time t) : v_(t) {}

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isDouble() const { return std::holds_alternative<double>(v_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isList() const { return std::holds_alternative<List>(v_); }
  bool isObject() const { return std::holds_alternative<Object>(v_); }
  bool isTime() const { return std::holds_alternative<Time>(v_); }

  bool asBool() const { return std::get<bool>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  std::int64_t asInteger() const { return std::get<std::int64_t>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const List& asList() const { return std::get<List>(v_); }
  List& asList() { return std::get<List>(v_); }
  const Object& asObject() const { return std::get<Object>(v_); }
  Object& asObject() { return std::get<Object>(v_); }
  const Time& asTime() const { return std::get<Time>(v_); }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

}  // namespace varlo::codec
