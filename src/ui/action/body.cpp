// Binding posted items into a record.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ui/action/context.hpp"
#include "ui/action/multipart.hpp"

namespace varlo::ui {

namespace {

// Binds one value under its path. Failures are warnings on standard output;
// a value that does not convert is also returned. `index` is the item's
// position in a JSON body, or nullopt for a multipart field.
Status bindOne(Ref record, const std::string& name, std::string_view value, std::optional<std::size_t> index) {
  const std::string at = index ? fmt::format(" at index {}", *index) : std::string();
  auto field = PathValue(record, name);
  if (!field) {
    fmt::print(stdout, "Warning: Error getting field {}{}: {}\n", name, at, field.error().message);
    return Ok();
  }
  if (!field->settable) {
    fmt::print(stdout, "Warning: Cannot set field {}{}\n", name, at);
    return Ok();
  }
  auto st = setFieldValue(*field, value);
  if (!st) fmt::print(stdout, "Warning: Error setting field {}{}: {}\n", name, at, st.error().message);
  return st;
}

Status bindMultipart(Ref record, std::string_view contentType, std::string_view body) {
  auto form = ParseMultipartForm(contentType, body, MaxBodySize);
  if (!form) return Wrap("failed to parse multipart form", form.error());
  for (const auto& [name, values] : form->values) {
    if (!values.empty()) (void)bindOne(record, name, values.front(), std::nullopt);
  }
  std::fflush(stdout);
  return Ok();
}

}  // namespace

Status Context::Body(Ref record) {
  if (request == nullptr) return Fail("failed to read request body: no request");
  const std::string contentType = request->Header("Content-Type");
  if (contentType.starts_with("multipart/form-data")) return bindMultipart(record, contentType, request->body);

  // The body as read, at most MaxBodySize bytes: reaching the limit means
  // there was more than an action may send.
  const std::string_view body = std::string_view(request->body).substr(0, MaxBodySize);
  if (body.size() >= MaxBodySize) return Fail(fmt::format("request body too large: exceeds {} bytes", MaxBodySize));

  std::vector<BodyItem> items;
  if (!body.empty()) {
    auto parsed = ParseBodyItems(body);
    if (!parsed) return Wrap("failed to parse JSON body", parsed.error());
    items = std::move(*parsed);
  }
  if (auto st = validateInputSafety(items); !st) return Wrap("input validation failed", st.error());

  Status first = Ok();
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto st = bindOne(record, items[i].name, items[i].value, i);
    if (!st && first) first = st;
  }
  std::fflush(stdout);
  return first;
}

}  // namespace varlo::ui
