#pragma once
// Deployment settings: the values supplied with each build or installation,
// read from "deployment.json" beside the executable before anything else.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::config {

inline constexpr int kNatsPort = 4222;
inline constexpr std::int64_t kDefaultSqlTimeLimitSeconds = 600;
// The largest "sql_time_limit_seconds" taken (a year); 0 is the way to say
// "no limit". A larger value stops the agent at start with an error naming
// the key and the range.
inline constexpr std::int64_t kMostSqlTimeLimitSeconds = 365LL * 24 * 3600;

struct Deployment {
  std::filesystem::path file;           // the deployment file itself
  std::string natsHost;                 // "nats_host" as written
  // The messaging servers' hosts from "nats_host": one, or the nodes of a
  // cluster separated by commas; each is reached on port 4222.
  std::vector<std::string> natsHosts;
  std::string updateHost;               // "update_host": host, optionally ":port"
  std::string storagePassphrase;        // "storage_passphrase"
  std::vector<std::uint8_t> storageSalt;        // "storage_salt_hex": 14 bytes
  std::vector<std::uint8_t> endpointHashTable;  // "endpoint_hash_table_hex": 600 bytes
  std::filesystem::path tlsClientIdentityFile;  // "tls_client_identity_file", resolved
  std::filesystem::path tlsCaFile;              // "tls_ca_file", resolved
  std::string contactEmail;             // "contact_email"
  std::string contactPhone;             // "contact_phone"
  // Self-update; each may be absent, in which case no update is ever staged
  // (no key or signer) or the system's root certificates are used (no CA).
  std::filesystem::path updateSigningPublicKeyFile;  // "update_signing_public_key_file", resolved
  std::filesystem::path updateCaFile;                // "update_ca_file", resolved
  std::string updateSigner;                          // "update_signer": Authenticode signer name
  // Browser assets of the local console, each optional; empty means the
  // agent's own asset mount, so the console needs no internet connection.
  std::string assetFontStylesheetHost;      // "asset_font_stylesheet_host"
  std::string assetFontFileHost;            // "asset_font_file_host"
  std::string assetInterStylesheet;         // "asset_inter_stylesheet"
  std::string assetIconStylesheet;          // "asset_icon_stylesheet"
  std::string assetTailwindScript;          // "asset_tailwind_script"
  std::string assetConsoleFontsStylesheet;  // "asset_console_fonts_stylesheet"
  // One more local group whose members may use the console besides the
  // machine's administrators; optional.
  std::string consoleAdminGroup;            // "console_admin_group"
  // The ODBC driver for SQL Server, by the name the driver manager lists;
  // optional: without it the agent picks the newest Microsoft driver
  // installed (on Windows; elsewhere the driver is fixed at build time).
  std::string sqlDriver;                    // "sql_driver"
  // How long a statement of the central server (its SQL methods and the
  // agent's fixed queries for it) may run before the agent cancels it;
  // optional, 0 means no limit.
  std::int64_t sqlTimeLimitSeconds = kDefaultSqlTimeLimitSeconds; // "sql_time_limit_seconds"
};

inline constexpr std::size_t kStorageSaltSize = 14;
inline constexpr std::size_t kEndpointHashTableSize = 600;

// Reads and checks a deployment file. Errors name the file and the key.
[[nodiscard]] Result<Deployment> LoadDeployment(const std::filesystem::path& file);
// The same for the file's text already read; `file` names it in errors and
// is the folder relative file settings are resolved against.
[[nodiscard]] Result<Deployment> ParseDeployment(std::string_view text, const std::filesystem::path& file);

// The deployment loaded at start; valid after SetDeployment.
// The messaging servers as the endpoints take them: "nats://<host>:4222" for
// each host, in the deployment's order, separated by commas.
std::string NatsServerList(const Deployment& d);

const Deployment& CurrentDeployment();
void SetDeployment(Deployment deployment);

// Hex digits to bytes; an error for odd length or a non-hex digit.
[[nodiscard]] Result<std::vector<std::uint8_t>> DecodeHex(std::string_view hex);

}  // namespace varlo::config
