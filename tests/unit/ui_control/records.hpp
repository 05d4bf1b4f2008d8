#pragma once
// A record the control tests bind to, with its field table.
#include <string>
#include <type_traits>

#include "ui/action/reflect.hpp"

namespace varlo::ui::test {

struct Account {
  std::string Name;
  std::string Secret;
  std::string Kind;
  int Port = 0;
  double Ratio = 0;
};

constexpr auto BindFields(std::type_identity<Account>) {
  return Fields(Field("Name", &Account::Name), Field("Secret", &Account::Secret), Field("Kind", &Account::Kind),
                Field("Port", &Account::Port), Field("Ratio", &Account::Ratio));
}

struct Case {
  const char* name;
  std::string got;
  std::string want;
};

}  // namespace varlo::ui::test
