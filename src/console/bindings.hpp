#pragma once
// How the console's records travel through pages: the field tables through
// which call values are written and posted items are bound.
#include <string>
#include <type_traits>

#include "config/storage.hpp"
#include "ui/action/reflect.hpp"

namespace varlo::config {

// Found by argument-dependent lookup from the toolkit's binding. The two
// text aliases carry their own type names; the port travels as "int".
constexpr auto BindFields(std::type_identity<TInstance>) {
  return ui::Fields(ui::Field("Type", &TInstance::Type, "TPartyType"),
                    ui::Field("Status", &TInstance::Status, "TServiceStatus"),
                    ui::Field("PartyID", &TInstance::PartyID), ui::Field("MssqlHost", &TInstance::MssqlHost),
                    ui::Field("MssqlPort", &TInstance::MssqlPort, "int"),
                    ui::Field("MssqlUser", &TInstance::MssqlUser), ui::Field("MssqlPwd", &TInstance::MssqlPwd),
                    ui::Field("MssqlPrefix", &TInstance::MssqlPrefix),
                    ui::Field("PohodaDocs", &TInstance::PohodaDocs), ui::Field("PohodaExe", &TInstance::PohodaExe),
                    ui::Field("PohodaUser", &TInstance::PohodaUser), ui::Field("PohodaPwd", &TInstance::PohodaPwd),
                    ui::Field("Action", &TInstance::Action));
}

}  // namespace varlo::config

namespace varlo::console {

// What the buttons of an instance's row post: the instance's key. The
// actions bind it into an instance record (the names match) and read the
// rest from storage.
struct InstanceKey {
  std::string PartyID;
  config::TPartyType Type;
};

constexpr auto BindFields(std::type_identity<InstanceKey>) {
  return ui::Fields(ui::Field("PartyID", &InstanceKey::PartyID), ui::Field("Type", &InstanceKey::Type, "TPartyType"));
}

// The values a company's "Generate UID" button posts.
struct GenerateUIDRequest {
  std::string PartyID;
  std::string ICO;
  config::TPartyType PartyType;
};

constexpr auto BindFields(std::type_identity<GenerateUIDRequest>) {
  return ui::Fields(ui::Field("PartyID", &GenerateUIDRequest::PartyID), ui::Field("ICO", &GenerateUIDRequest::ICO),
                    ui::Field("PartyType", &GenerateUIDRequest::PartyType, "TPartyType"));
}

}  // namespace varlo::console
