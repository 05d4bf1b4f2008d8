#include "codec/value_reader.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <vector>

#include "codec/utf8.hpp"

namespace varlo::codec {

namespace {

using json = nlohmann::json;

// Builds the value straight from the parser's events.
class Builder final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(static_cast<double>(v))); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(static_cast<double>(v))); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(static_cast<double>(v))); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return fail("json: unexpected binary value"); }

  bool start_object(std::size_t) override { return open(Value(Object{})); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(List{})); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at ..." loses its tag.
    std::string text = ex.what();
    if (const auto tag = text.find("] "); text.starts_with("[json.exception.") && tag != std::string::npos) {
      text.erase(0, tag + 2);
    }
    return fail("json: " + text);
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Places a finished value into the open container (or as the root) and
  // returns where it now lives.
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *open_.back();
    if (top.isList()) {
      top.asList().push_back(std::move(v));
      return &top.asList().back();
    }
    // The last of duplicate keys wins.
    auto [it, inserted] = top.asObject().insert_or_assign(std::move(key_), std::move(v));
    return &it->second;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  // A container stays where it was placed until it is closed: its parent
  // only grows again after that, so the pointer remains valid.
  bool open(Value container) {
    if (open_.size() >= kMaxJsonDepth) return fail("json: exceeded max depth");
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<Value> ReadValue(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return Fail("json: invalid character '\\u00ef' looking for beginning of value");
  std::string cleaned;
  if (FirstInvalidUtf8(text) != text.size()) {
    cleaned = ToValidUtf8(text);
    text = cleaned;
  }
  Builder builder;
  try {
    const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
    if (!ok) return Fail(builder.error().empty() ? std::string("json: parse error") : builder.error());
  } catch (const std::exception& ex) {
    return Fail(std::string("json: ") + ex.what());
  }
  return std::move(builder.root());
}

}  // namespace varlo::codec
