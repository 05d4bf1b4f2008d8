// The multipart/form-data reader. The input's first line is the
// Content-Type, the rest the body. Properties: the value bytes kept stay
// within the limit and the part count within its bound, and a form that
// reads, written again as multipart with another boundary, reads to the
// same values.
#include <optional>

#include "fuzz_check.hpp"
#include "ui/action/multipart.hpp"

using namespace varlo::ui;

namespace {

constexpr std::size_t kLimit = 2048;
constexpr std::string_view kBoundary = "fuzz-boundary-5e1c0a";

// The form written as multipart; nothing when a name cannot be quoted
// plainly or a value holds the boundary.
std::optional<std::string> encode(const MultipartForm& form) {
  std::string body;
  for (const auto& [name, values] : form.values) {
    if (name.find_first_of("\"\\\r\n") != std::string::npos) return std::nullopt;
    for (const auto& value : values) {
      if (value.find(kBoundary) != std::string::npos) return std::nullopt;
      body += "--";
      body += kBoundary;
      body += "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
  }
  body += "--";
  body += kBoundary;
  body += "--\r\n";
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = FuzzText(data, size);
  const std::size_t lf = input.find('\n');
  if (lf == std::string_view::npos) return 0;
  const std::string_view contentType = input.substr(0, lf);
  const std::string_view body = input.substr(lf + 1);

  (void)HeaderParam(contentType, "boundary");
  auto form = ParseMultipartForm(contentType, body, kLimit);
  if (!form) return 0;

  std::size_t bytes = 0, parts = form->files;
  for (const auto& [name, values] : form->values) {
    parts += values.size();
    for (const auto& value : values) bytes += value.size();
  }
  FUZZ_CHECK(bytes <= kLimit, std::to_string(bytes));
  FUZZ_CHECK(parts <= kMaxMultipartParts, std::to_string(parts));

  const auto encoded = encode(*form);
  if (!encoded) return 0;
  const std::string type = "multipart/form-data; boundary=" + std::string(kBoundary);
  auto again = ParseMultipartForm(type, *encoded, kLimit);
  FUZZ_CHECK(again.has_value(), *encoded + "\n" + again.error().message);
  FUZZ_CHECK(again->values == form->values, *encoded);
  return 0;
}
