// Binding posted items (a JSON body, or a multipart form when the input's
// first line is a multipart Content-Type) into a record with a field of every
// kind. Properties: an unexported field is never written; every scalar field
// shows a default text that binds back into the same value.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/value.hpp"
#include "fuzz_check.hpp"
#include "ui/action/context.hpp"
#include "ui/action/reflect.hpp"

using namespace varlo;
using namespace varlo::ui;

namespace {

// A nested record bound by field name: a string, an int and a list of strings.
struct Line {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
};

// Found by overload on the std::type_identity tag; it names the fields binding may write.
constexpr auto BindFields(std::type_identity<Line>) {
  return ui::Fields(ui::Field("Name", &Line::Name), ui::Field("Count", &Line::Count), ui::Field("Tags", &Line::Tags));
}

// A class with a TypeName and a conversion to string_view; Kind and Kinds bind through it.
class Code {
 public:
  static constexpr std::string_view TypeName = "TCode";
  Code() = default;
  explicit Code(std::string text) : text_(std::move(text)) {}
  operator std::string_view() const { return text_; }

 private:
  std::string text_;
};

// No BindFields overload is given for Opaque, so Extra binds a type with no field list.
struct Opaque {
  int x = 0;
};

// One field of each kind binding handles: text, every integer width, bool, floating point, time,
// the Code class, lists, owning and shared pointers, a raw pointer, records, and one unexported
// field.
struct Order {
  std::string Type;
  std::string PartyID;
  std::int64_t Port = 0;
  bool Active = false;
  double Rate = 0;
  float Ratio = 0;
  std::int8_t I8 = 0;
  std::int16_t I16 = 0;
  std::int32_t I32 = 0;
  std::uint8_t U8 = 0;
  std::uint16_t U16 = 0;
  std::uint32_t U32 = 0;
  std::uint64_t U64 = 0;
  codec::Time When;
  Code Kind;
  std::vector<Line> Lines;
  std::vector<std::unique_ptr<Line>> Refs;
  std::unique_ptr<Line> Main;
  std::shared_ptr<std::int64_t> Limit;
  std::vector<std::string> Tags;
  std::vector<std::uint8_t> Bytes;
  std::vector<Code> Kinds;
  Line* Link = nullptr;
  Opaque Extra;
  Line Nested;
  std::string secret;
};

constexpr auto BindFields(std::type_identity<Order>) {
  // Type and Port pass a type name as third argument; secret passes false as fourth, and the
  // property below checks it is never written.
  return ui::Fields(
      ui::Field("Type", &Order::Type, "TPartyType"), ui::Field("PartyID", &Order::PartyID),
      ui::Field("Port", &Order::Port, "int"), ui::Field("Active", &Order::Active), ui::Field("Rate", &Order::Rate),
      ui::Field("Ratio", &Order::Ratio), ui::Field("I8", &Order::I8), ui::Field("I16", &Order::I16),
      ui::Field("I32", &Order::I32), ui::Field("U8", &Order::U8), ui::Field("U16", &Order::U16),
      ui::Field("U32", &Order::U32), ui::Field("U64", &Order::U64), ui::Field("When", &Order::When),
      ui::Field("Kind", &Order::Kind), ui::Field("Lines", &Order::Lines), ui::Field("Refs", &Order::Refs),
      ui::Field("Main", &Order::Main), ui::Field("Limit", &Order::Limit), ui::Field("Tags", &Order::Tags),
      ui::Field("Bytes", &Order::Bytes), ui::Field("Kinds", &Order::Kinds), ui::Field("Link", &Order::Link),
      ui::Field("Extra", &Order::Extra), ui::Field("Nested", &Order::Nested),
      ui::Field("secret", &Order::secret, {}, false));
}

// Fields whose default text is one value of the field's own kind.
constexpr const char* kScalarPaths[] = {"Type", "PartyID", "Port", "Active", "Rate", "Ratio", "I8",
                                        "I16",  "I32",     "U8",   "U16",    "U32",  "U64",   "When",
                                        "Kind", "Nested.Name", "Nested.Count"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = FuzzText(data, size);
  Request request;
  request.method = "POST";
  // Only when a newline follows does the first line become the Content-Type and the rest the body,
  // as in "multipart/form-data; boundary=b\n--b...".
  if (input.starts_with("multipart/form-data") && input.find('\n') != std::string_view::npos) {
    const std::size_t lf = input.find('\n');
    request.headers = {{"Content-Type", std::string(input.substr(0, lf))}};
    request.body = std::string(input.substr(lf + 1));
  } else {
    // Any other input is sent whole as a JSON body.
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::string(input);
  }
  Response response;
  Context ctx;
  ctx.request = &request;
  ctx.response = &response;

  // The binding result is ignored: a failed bind may still leave fields written, and the checks
  // run on whatever was written.
  Order order;
  (void)ctx.Body(order);
  // Whatever the input names, the unexported field must stay empty.
  FUZZ_CHECK(order.secret.empty(), order.secret);

  // Each scalar's DefaultText is bound into a fresh Order and must render to the same text, so
  // that no value prints in a form that binds differently.
  for (const char* path : kScalarPaths) {
    auto field = PathValue(RefOf(order), path);
    FUZZ_CHECK(field.has_value(), std::string(path) + ": " + field.error().message);
    const std::string text = DefaultText(*field);
    Order fresh;
    auto target = PathValue(RefOf(fresh), path);
    FUZZ_CHECK(target.has_value(), path);
    auto st = setFieldValue(*target, text);
    FUZZ_CHECK(st.has_value(), std::string(path) + " \"" + text + "\": " + st.error().message);
    FUZZ_CHECK(DefaultText(*target) == text, std::string(path) + " \"" + text + "\" binds as \"" +
                                                  DefaultText(*target) + "\"");
  }
  // Limit is a shared_ptr set only when the input names it; its integer text must bind back to an
  // allocated equal value.
  if (order.Limit) {
    const std::string text = std::to_string(*order.Limit);
    Order fresh;
    auto target = PathValue(RefOf(fresh), "Limit");
    FUZZ_CHECK(target.has_value() && setFieldValue(*target, text).has_value(), text);
    FUZZ_CHECK(fresh.Limit && *fresh.Limit == *order.Limit, text);
  }
  // No bound list may hold more than MaxSliceIndex + 1 entries.
  for (std::size_t n : {order.Lines.size(), order.Refs.size(), order.Tags.size(), order.Kinds.size()}) {
    FUZZ_CHECK(n <= static_cast<std::size_t>(MaxSliceIndex) + 1, std::to_string(n));
  }
  return 0;
}
