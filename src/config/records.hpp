#pragma once
// The records of the storage file (instances, company identifiers, the access
// record) as plain types, apart from the storage file's reading and writing,
// so that code which only passes records around (the SQL layer among them)
// needs neither the file nor its cipher.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varlo::config {

// Instance types: "pohoda_sk", "pohoda_cz", "pamica", "demo".
using TPartyType = std::string;
// Instance statuses: "running", "stopped".
using TServiceStatus = std::string;

inline constexpr const char* kStatusRunning = "running";
inline constexpr const char* kStatusStopped = "stopped";

struct TInstance {
  TPartyType Type;
  TServiceStatus Status;
  std::string PartyID;
  std::string MssqlHost;
  std::int64_t MssqlPort = 0;
  std::string MssqlUser;
  std::string MssqlPwd;  // plain in memory
  std::string MssqlPrefix;
  std::string PohodaDocs;
  std::string PohodaExe;
  std::string PohodaUser;
  std::string PohodaPwd;  // plain in memory
  std::string Action;

  // The stored text of a password that could not be deciphered at load. While
  // the field still holds that text it is written back as it was read, never
  // enciphered a second time.
  std::optional<std::string> mssqlPwdStored;
  std::optional<std::string> pohodaPwdStored;
};

struct TIdentifier {
  std::string PartyID;
  std::string CompanyICO;
  std::string UID;
};

// Access-company entry of the access record.
struct Company {
  std::string ICO;
  bool Employees = false;  // stored under the key "employess"
};

struct TAgentAccess {
  bool ComputeProductivity = false;
  bool ComputePayslips = false;
  bool ComputeObratDph = false;
  bool ComputeMonitoring = false;
  std::optional<std::vector<Company>> Companies;  // absent is written as null
};

}  // namespace varlo::config
