// Reading and writing the storage file's JSON. Reading follows the usual
// rules of a typed JSON reader: unknown keys are ignored, keys match fields
// without regard to letter case (the last matching member wins), null leaves a
// field as it is, and a value of the wrong type fails the whole read.
#include "config/storage_json.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "codec/json_writer.hpp"

namespace varlo::config {

namespace {

using json = nlohmann::json;

// Compares byte by byte after lowering each char, cast to unsigned char so that bytes above 127
// are not passed as negative values; strings of different length fail at once, so "Type" matches
// "type" but "types" does not.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives the JSON kind named in type errors. Any kind not listed also reports "null", though the
// readers below return early on a real null.
const char* kindName(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "number";
    default: return "null";
  }
}

// The path built by readObject names the field. A list element adds no index, so "mssql_port": "x"
// inside any instance reads "json: cannot unmarshal string into field instances.mssql_port of type
// int64".
std::unexpected<Error> typeError(const json& v, const std::string& where, const char* want) {
  return Fail(std::string("json: cannot unmarshal ") + kindName(v) + " into field " + where + " of type " + want);
}

// Null returns before assigning, so `out` keeps its default or a value set by an earlier member
// with a matching key.
Status read(const json& v, const std::string& where, std::string& out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return typeError(v, where, "string");
  out = v.get<std::string>();
  return Ok();
}

Status read(const json& v, const std::string& where, bool& out) {
  if (v.is_null()) return Ok();
  if (!v.is_boolean()) return typeError(v, where, "bool");
  out = v.get<bool>();
  return Ok();
}

// Only integer kinds are accepted. A float such as 1433.5 in the file falls through to the type
// error.
Status read(const json& v, const std::string& where, std::int64_t& out) {
  if (v.is_null()) return Ok();
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return Ok();
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return Ok();
  }
  return typeError(v, where, "int64");
}

// A field table: JSON key and how to read it into the record.
template <class Record>
struct Field {
  const char* key;
  std::function<Status(const json&, const std::string&, Record&)> read;
};

// Binds a member pointer into a reader; the `read` overload is chosen by the member's type, so a
// member type without an overload fails to compile.
template <class Record, class T>
Field<Record> field(const char* key, T Record::* member) {
  return {key, [member](const json& v, const std::string& where, Record& r) { return read(v, where, r.*member); }};
}

// Walks the members in document order and hands each to the first field whose key matches; unknown
// keys are skipped. The first failing field ends the read, and fields already read stay set in
// `out`.
template <class Record>
Status readObject(const json& v, const std::string& where, const char* type, const std::vector<Field<Record>>& fields,
                  Record& out) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return typeError(v, where, type);
  for (const auto& [key, value] : v.items()) {
    for (const auto& f : fields) {
      if (!equalFold(key, f.key)) continue;
      if (auto st = f.read(value, where.empty() ? f.key : where + "." + f.key, out); !st) return st;
      break;
    }
  }
  return Ok();
}

// Null is not accepted here; every caller handles null first. Each element starts
// value-initialized, so missing keys keep the defaults (MssqlPort 0). On a failure `out` holds
// only the elements read before it.
template <class T, class ReadOne>
Status readList(const json& v, const std::string& where, std::vector<T>& out, ReadOne readOne) {
  if (!v.is_array()) return typeError(v, where, "array");
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (auto st = readOne(element, where, item); !st) return st;
    out.push_back(std::move(item));
  }
  return Ok();
}

// Built once on first use; function-local static initialization is thread-safe.
const std::vector<Field<TInstance>>& instanceFields() {
  static const std::vector<Field<TInstance>> fields = {
      field("type", &TInstance::Type),           field("status", &TInstance::Status),
      field("party_id", &TInstance::PartyID),    field("mssql_host", &TInstance::MssqlHost),
      field("mssql_port", &TInstance::MssqlPort), field("mssql_user", &TInstance::MssqlUser),
      field("mssql_pwd", &TInstance::MssqlPwd),  field("mssql_prefix", &TInstance::MssqlPrefix),
      field("pohoda_docs", &TInstance::PohodaDocs), field("pohoda_exe", &TInstance::PohodaExe),
      field("pohoda_user", &TInstance::PohodaUser), field("pohoda_pwd", &TInstance::PohodaPwd),
      field("Action", &TInstance::Action),
  };
  return fields;
}

const std::vector<Field<TIdentifier>>& identifierFields() {
  static const std::vector<Field<TIdentifier>> fields = {
      field("party_id", &TIdentifier::PartyID),
      field("company_ico", &TIdentifier::CompanyICO),
      field("uid", &TIdentifier::UID),
  };
  return fields;
}

// Keys must equal these apart from case, so a member spelled "employees" is a different length and
// is ignored as unknown.
const std::vector<Field<Company>>& companyFields() {
  static const std::vector<Field<Company>> fields = {
      field("ico", &Company::ICO),
      field("employess", &Company::Employees),
  };
  return fields;
}

// Null makes the list absent, which differs from an empty array. The list is filled in a local
// vector, so a failing element leaves `access.Companies` as it was.
Status readCompanies(const json& v, const std::string& where, TAgentAccess& access) {
  if (v.is_null()) {
    access.Companies.reset();
    return Ok();
  }
  std::vector<Company> list;
  auto st = readList(v, where, list, [](const json& e, const std::string& w, Company& c) {
    return readObject(e, w, "Company", companyFields(), c);
  });
  if (!st) return st;
  access.Companies = std::move(list);
  return Ok();
}

// The companies entry uses readCompanies directly, because `field` has no reader for an optional
// vector.
const std::vector<Field<TAgentAccess>>& accessFields() {
  static const std::vector<Field<TAgentAccess>> fields = {
      field("compute_productivity", &TAgentAccess::ComputeProductivity),
      field("compute_payslips", &TAgentAccess::ComputePayslips),
      field("compute_obrat_dph", &TAgentAccess::ComputeObratDph),
      field("compute_monitoring", &TAgentAccess::ComputeMonitoring),
      {"companies", readCompanies},
  };
  return fields;
}

}  // namespace

// Parse errors become a Fail carrying the library's message. A root that is not an object fails
// with the type "TStorage".
Result<ParsedStorage> ParseStorageText(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
  ParsedStorage parsed;
  // Each reader resets its optional on null. A missing key also leaves it empty, and loadStorage
  // then replaces empty instances or identifiers with empty arrays.
  const std::vector<Field<ParsedStorage>> fields = {
      {"instances",
       [](const json& v, const std::string& w, ParsedStorage& p) -> Status {
         if (v.is_null()) {
           p.instances.reset();
           return Ok();
         }
         std::vector<TInstance> list;
         auto st = readList(v, w, list, [](const json& e, const std::string& where, TInstance& i) {
           return readObject(e, where, "TInstance", instanceFields(), i);
         });
         if (!st) return st;
         p.instances = std::move(list);
         return Ok();
       }},
      {"identifiers",
       [](const json& v, const std::string& w, ParsedStorage& p) -> Status {
         if (v.is_null()) {
           p.identifiers.reset();
           return Ok();
         }
         std::vector<TIdentifier> list;
         auto st = readList(v, w, list, [](const json& e, const std::string& where, TIdentifier& i) {
           return readObject(e, where, "TIdentifier", identifierFields(), i);
         });
         if (!st) return st;
         p.identifiers = std::move(list);
         return Ok();
       }},
      {"access",
       [](const json& v, const std::string& w, ParsedStorage& p) -> Status {
         if (v.is_null()) {
           p.access.reset();
           return Ok();
         }
         // Starts from any earlier "access" member, so a repeated key merges its fields over the
         // first one instead of replacing it.
         TAgentAccess access = p.access.value_or(TAgentAccess{});
         if (auto st = readObject(v, w, "TAgentAccess", accessFields(), access); !st) return st;
         p.access = std::move(access);
         return Ok();
       }},
      {"version",
       [](const json& v, const std::string& w, ParsedStorage& p) -> Status {
         if (v.is_null()) {
           p.version.reset();
           return Ok();
         }
         std::string version;
         if (auto st = read(v, w, version); !st) return st;
         p.version = std::move(version);
         return Ok();
       }},
  };
  if (auto st = readObject(root, "", "TStorage", fields, parsed); !st) return std::unexpected(st.error());
  return parsed;
}

// Writes the keys in a fixed order with an indent of two. Instances and identifiers are always
// written as arrays, never null, so a read-back never finds them missing. Passwords go out as
// given; SerializeStorage enciphers them first.
std::string WriteStorageText(const std::optional<TAgentAccess>& access, const std::vector<TInstance>& instances,
                             const std::vector<TIdentifier>& identifiers, const std::optional<std::string>& version) {
  std::string out;
  codec::JsonWriter w(out, 2);
  w.BeginObject();
  w.Key("instances");
  w.BeginArray();
  for (const auto& i : instances) {
    w.BeginObject();
    w.Key("type"), w.String(i.Type);
    w.Key("status"), w.String(i.Status);
    w.Key("party_id"), w.String(i.PartyID);
    w.Key("mssql_host"), w.String(i.MssqlHost);
    w.Key("mssql_port"), w.Integer(i.MssqlPort);
    w.Key("mssql_user"), w.String(i.MssqlUser);
    w.Key("mssql_pwd"), w.String(i.MssqlPwd);
    w.Key("mssql_prefix"), w.String(i.MssqlPrefix);
    w.Key("pohoda_docs"), w.String(i.PohodaDocs);
    w.Key("pohoda_exe"), w.String(i.PohodaExe);
    w.Key("pohoda_user"), w.String(i.PohodaUser);
    w.Key("pohoda_pwd"), w.String(i.PohodaPwd);
    w.Key("Action"), w.String(i.Action);
    w.EndObject();
  }
  w.EndArray();
  w.Key("identifiers");
  w.BeginArray();
  for (const auto& id : identifiers) {
    w.BeginObject();
    w.Key("party_id"), w.String(id.PartyID);
    w.Key("company_ico"), w.String(id.CompanyICO);
    w.Key("uid"), w.String(id.UID);
    w.EndObject();
  }
  w.EndArray();
  w.Key("access");
  if (!access) {
    w.Null();
  } else {
    w.BeginObject();
    // False flags are left out; on reading they keep their default of false, so a round trip gives
    // the same record.
    if (access->ComputeProductivity) w.Key("compute_productivity"), w.Bool(true);
    if (access->ComputePayslips) w.Key("compute_payslips"), w.Bool(true);
    if (access->ComputeObratDph) w.Key("compute_obrat_dph"), w.Bool(true);
    if (access->ComputeMonitoring) w.Key("compute_monitoring"), w.Bool(true);
    // Always written when access is present: null for an absent list, which readCompanies reads
    // back as absent, and an array otherwise.
    w.Key("companies");
    if (!access->Companies) {
      w.Null();
    } else {
      w.BeginArray();
      for (const auto& c : *access->Companies) {
        w.BeginObject();
        w.Key("ico"), w.String(c.ICO);
        w.Key("employess"), w.Bool(c.Employees);
        w.EndObject();
      }
      w.EndArray();
    }
    w.EndObject();
  }
  // An absent version is written as null, which the "version" reader turns back into an empty
  // optional.
  w.Key("version");
  if (version) {
    w.String(*version);
  } else {
    w.Null();
  }
  w.EndObject();
  return out;
}

}  // namespace varlo::config
