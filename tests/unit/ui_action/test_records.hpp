#pragma once
// Records the action tests bind into and render from.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/value.hpp"
#include "ui/action/context.hpp"
#include "ui/action/reflect.hpp"

namespace varlo::ui::testing {

struct Item {
  std::string Name;
  int Count = 0;
  std::vector<std::string> Tags;
};

constexpr auto BindFields(std::type_identity<Item>) {
  return ui::Fields(ui::Field("Name", &Item::Name), ui::Field("Count", &Item::Count), ui::Field("Tags", &Item::Tags));
}

// A type with no binding table and no text form.
struct Opaque {
  int x = 0;
};

// One field of every supported kind.
struct Order {
  std::string Type;  // an alias of text in the real records, named in the table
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
  std::vector<Item> Items;
  std::vector<std::unique_ptr<Item>> Refs;
  std::unique_ptr<Item> Main;
  std::shared_ptr<std::int64_t> Limit;
  std::vector<std::string> Tags;
  std::vector<std::uint8_t> Bytes;
  Opaque Extra;
  std::string secret;
};

constexpr auto BindFields(std::type_identity<Order>) {
  return ui::Fields(ui::Field("Type", &Order::Type, "TPartyType"), ui::Field("PartyID", &Order::PartyID),
                ui::Field("Port", &Order::Port, "int"), ui::Field("Active", &Order::Active), ui::Field("Rate", &Order::Rate),
                ui::Field("Ratio", &Order::Ratio), ui::Field("I8", &Order::I8), ui::Field("I16", &Order::I16),
                ui::Field("I32", &Order::I32), ui::Field("U8", &Order::U8), ui::Field("U16", &Order::U16),
                ui::Field("U32", &Order::U32), ui::Field("U64", &Order::U64), ui::Field("When", &Order::When),
                ui::Field("Items", &Order::Items), ui::Field("Refs", &Order::Refs), ui::Field("Main", &Order::Main),
                ui::Field("Limit", &Order::Limit), ui::Field("Tags", &Order::Tags), ui::Field("Bytes", &Order::Bytes),
                ui::Field("Extra", &Order::Extra), ui::Field("secret", &Order::secret, {}, false));
}

// The two-field record of the call-text example.
struct Connection {
  std::string PartyID;
  std::int64_t Port = 0;
};

constexpr auto BindFields(std::type_identity<Connection>) {
  return ui::Fields(ui::Field("PartyID", &Connection::PartyID), ui::Field("Port", &Connection::Port, "int"));
}

// Plain pointers: followed, never filled.
struct Links {
  Item* Ptr = nullptr;
  std::vector<Item*> Ptrs;
  const Item* View = nullptr;
};

constexpr auto BindFields(std::type_identity<Links>) {
  return ui::Fields(ui::Field("Ptr", &Links::Ptr), ui::Field("Ptrs", &Links::Ptrs),
                    ui::Field("View", &Links::View));
}

// A named text type of its own (not an alias).
class Code {
 public:
  static constexpr std::string_view TypeName = "TCode";
  Code() = default;
  explicit Code(std::string text) : text_(std::move(text)) {}
  operator std::string_view() const { return text_; }

 private:
  std::string text_;
};

struct Coded {
  Code Kind;
  std::vector<Code> Kinds;
};

constexpr auto BindFields(std::type_identity<Coded>) {
  return ui::Fields(ui::Field("Kind", &Coded::Kind), ui::Field("Kinds", &Coded::Kinds));
}

// A JSON body of items for Body.
inline Request JsonRequest(std::string body) {
  Request r;
  r.method = "POST";
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

// The context tests call actions from; `app` only has to be non-null, the
// registry is one for the whole process.
inline App* FakeApp() {
  static int anchor = 0;
  return reinterpret_cast<App*>(&anchor);
}

}  // namespace varlo::ui::testing
