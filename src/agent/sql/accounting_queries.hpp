#pragma once
// The fixed queries the agent runs itself against an instance's system
// database: the accounting software's users and its companies (one entry per
// company and accounting year). The payroll product Pamica (type "pamica")
// has its own forms of both; every other type uses the Pohoda forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/sql/sql_connection.hpp"
#include "base/result.hpp"
#include "codec/record.hpp"

namespace varlo::agent {

// A user of the accounting software. JSON: "IDS", "SText", "Jmeno",
// "Oddeleni", in this order.
struct User {
  std::string IDS;                      // empty when the column is not text
  std::optional<std::string> SText;     // null when the column is not text
  std::optional<std::string> Jmeno;     // null when the column is not text
  std::optional<std::string> Oddeleni;  // null when the column is not text

  static constexpr auto JsonFields() {
    return codec::Fields(codec::Field("IDS", &User::IDS), codec::Field("SText", &User::SText),
                         codec::Field("Jmeno", &User::Jmeno), codec::Field("Oddeleni", &User::Oddeleni));
  }
  friend bool operator==(const User&, const User&) = default;
};

// An accounting company and year. JSON: "ID", "ICO", "Soubor", "Rok",
// "KodStat", "Stat", "SText", in this order; the company's name travels under
// "SText" although it is read from the column `Firma`.
struct Company {
  std::int64_t ID = 0;  // 0 when the column is not an integer
  std::string ICO;      // empty when the column is not text (likewise below)
  std::string Soubor;   // the company database's name
  std::int64_t Rok = 0; // the accounting year; 0 when not an integer
  std::string KodStat;  // country code
  std::string Stat;     // country name
  std::string Firma;    // the company's name

  static constexpr auto JsonFields() {
    return codec::Fields(codec::Field("ID", &Company::ID), codec::Field("ICO", &Company::ICO),
                         codec::Field("Soubor", &Company::Soubor), codec::Field("Rok", &Company::Rok),
                         codec::Field("KodStat", &Company::KodStat), codec::Field("Stat", &Company::Stat),
                         codec::Field("SText", &Company::Firma));
  }
  friend bool operator==(const Company&, const Company&) = default;
};

inline constexpr const char* kPamicaType = "pamica";

// The statements as they are handed to SqlConnection::Many (placeholders
// unexpanded; the company statements start with a line break and three tabs).
const std::string& usersQuery(std::string_view instanceType);
const std::string& companiesQuery(std::string_view instanceType);

// Every user, in result order; an empty list when there are none. The query's
// error is returned unchanged.
[[nodiscard]] Result<std::vector<User>> usersAll(const SqlConnection& sql, std::string_view instanceType);

// Every company and year (ascending ICO, then descending year); an empty list
// when there are none. Pohoda types list only the databases named after the
// instance's prefix ("<prefix>_<name>_<year>" with an optional "P"); missing
// countries default to Slovakia, for Pamica to Czechia. The query's error is
// returned unchanged.
[[nodiscard]] Result<std::vector<Company>> CompaniesList(const SqlConnection& sql, std::string_view instanceType);

// The mapping of one result row.
User userFromRow(const Row& row);
Company companyFromRow(const Row& row);

}  // namespace varlo::agent
