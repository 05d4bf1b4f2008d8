/*
 * Reads the deployment JSON into a Deployment and keeps one loaded copy for the process.
 * ParseDeployment parses without exceptions and rejects anything but an object. It then pulls each
 * key through a Reader whose errors name the file and the key, and it stops at the first failure.
 * Afterwards update_host and nats_host get host checks, and nats_host is split into natsHosts.
 * SetDeployment stores the result behind a function-local static that CurrentDeployment reads.
 */
#include "config/deployment.hpp"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/comma_list.hpp"

namespace varlo::config {

namespace {

// The function-local static is created on first use, whatever the order of static initialisation,
// and stays empty until SetDeployment.
std::unique_ptr<const Deployment>& current() {
  static std::unique_ptr<const Deployment> value;
  return value;
}

// Holds references to the path and the parsed root, so it must not outlive them; ParseDeployment
// keeps both as locals for the Reader's whole life.
class Reader {
 public:
  Reader(const std::filesystem::path& file, const nlohmann::json& root) : file_(file), root_(root) {}

  // A missing key, a non-string and, unless `allowEmpty`, empty text each give their own error.
  Result<std::string> text(const char* key, bool allowEmpty = false) const {
    auto it = root_.find(key);
    if (it == root_.end()) return fail(key, "is missing");
    if (!it->is_string()) return fail(key, "must be a string");
    auto value = it->get<std::string>();
    if (!allowEmpty && value.empty()) return fail(key, "must not be empty");
    return value;
  }

  // text() runs first, so empty text fails as empty before any hex check. With kStorageSaltSize
  // 14, exactly 28 digits are needed; 26 digits fail with "must hold 14 bytes (28 hex digits), not
  // 13".
  Result<std::vector<std::uint8_t>> hex(const char* key, std::size_t size) const {
    auto value = text(key);
    if (!value) return std::unexpected(value.error());
    auto bytes = DecodeHex(*value);
    if (!bytes) return fail(key, bytes.error().message);
    if (bytes->size() != size) {
      return fail(key, "must hold " + std::to_string(size) + " bytes (" + std::to_string(size * 2) +
                           " hex digits), not " + std::to_string(bytes->size()));
    }
    return bytes;
  }

  Result<std::filesystem::path> file(const char* key) const {
    auto value = text(key);
    if (!value) return std::unexpected(value.error());
    std::filesystem::path path(*value);
    // Relative paths are taken from the deployment file's folder: "certs/ca.pem" beside
    // "/opt/agent/deployment.json" becomes "/opt/agent/certs/ca.pem". The error_code overload
    // reports failure as false instead of throwing.
    if (path.is_relative()) path = file_.parent_path() / path;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return fail(key, "names no readable file: " + path.string());
    return path;
  }

  // Like file(), but an absent key gives an empty path.
  Result<std::filesystem::path> optionalFile(const char* key) const {
    if (!root_.contains(key)) return std::filesystem::path();
    return file(key);
  }

  Result<std::string> optionalText(const char* key) const {
    if (!root_.contains(key)) return std::string();
    return text(key);
  }

  // A whole number from 0 up; `fallback` when the key is absent.
  // A whole number from 0 to `most`; the error names the range.
  Result<std::int64_t> optionalCount(const char* key, std::int64_t fallback, std::int64_t most) const {
    auto it = root_.find(key);
    if (it == root_.end()) return fallback;
    // Unsigned is tested first because a JSON unsigned also passes is_number_integer, while a
    // float such as 5.0 falls to false. With `most` 31536000, 600 passes but -1 and 31536001 fail.
    // Once in range, the value fits int64_t.
    const bool inRange = it->is_number_unsigned()  ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(most)
                         : it->is_number_integer() ? it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= most
                                                   : false;
    if (!inRange) return fail(key, "must be a whole number from 0 to " + std::to_string(most));
    return it->get<std::int64_t>();
  }

  std::unexpected<Error> fail(const char* key, const std::string& why) const {
    return Fail("deployment settings " + file_.string() + ": key \"" + key + "\" " + why);
  }

 private:
  const std::filesystem::path& file_;
  const nlohmann::json& root_;
};

}  // namespace

Result<std::vector<std::uint8_t>> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return Fail("odd number of hex digits");
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    // Names the offset of the first bad digit of the pair: "0g" fails at 1, "g0" at 0.
    if (hi < 0 || lo < 0) return Fail("invalid hex digit at position " + std::to_string(hi < 0 ? 2 * i : 2 * i + 1));
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

Result<Deployment> LoadDeployment(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("deployment settings " + file.string() + ": cannot be read");
  std::stringstream buffer;
  buffer << in.rdbuf();
  return ParseDeployment(buffer.str(), file);
}

Result<Deployment> ParseDeployment(std::string_view text, const std::filesystem::path& file) {
  // With allow_exceptions set to false, malformed text comes back as a discarded value instead of
  // throwing.
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    return Fail("deployment settings " + file.string() + ": not a JSON object");
  }

  Reader read(file, root);
  Deployment d;
  d.file = file;
// Each use returns the failing key's error at once, so keys are checked in the order listed.
#define VARLO_TAKE(field, expr)                                   \
  {                                                               \
    auto value = expr;                                            \
    if (!value) return std::unexpected(value.error());            \
    d.field = std::move(*value);                                  \
  }
  VARLO_TAKE(natsHost, read.text("nats_host"))
  VARLO_TAKE(updateHost, read.text("update_host"))
  VARLO_TAKE(storagePassphrase, read.text("storage_passphrase"))
  VARLO_TAKE(storageSalt, read.hex("storage_salt_hex", kStorageSaltSize))
  VARLO_TAKE(endpointHashTable, read.hex("endpoint_hash_table_hex", kEndpointHashTableSize))
  VARLO_TAKE(tlsClientIdentityFile, read.file("tls_client_identity_file"))
  VARLO_TAKE(tlsCaFile, read.file("tls_ca_file"))
  VARLO_TAKE(contactEmail, read.text("contact_email", true))
  VARLO_TAKE(contactPhone, read.text("contact_phone", true))
  VARLO_TAKE(updateSigningPublicKeyFile, read.optionalFile("update_signing_public_key_file"))
  VARLO_TAKE(updateCaFile, read.optionalFile("update_ca_file"))
  VARLO_TAKE(updateSigner, read.optionalText("update_signer"))
  VARLO_TAKE(assetFontStylesheetHost, read.optionalText("asset_font_stylesheet_host"))
  VARLO_TAKE(assetFontFileHost, read.optionalText("asset_font_file_host"))
  VARLO_TAKE(assetInterStylesheet, read.optionalText("asset_inter_stylesheet"))
  VARLO_TAKE(assetIconStylesheet, read.optionalText("asset_icon_stylesheet"))
  VARLO_TAKE(assetTailwindScript, read.optionalText("asset_tailwind_script"))
  VARLO_TAKE(assetConsoleFontsStylesheet, read.optionalText("asset_console_fonts_stylesheet"))
  VARLO_TAKE(consoleAdminGroup, read.optionalText("console_admin_group"))
  VARLO_TAKE(sqlDriver, read.optionalText("sql_driver"))
  VARLO_TAKE(sqlTimeLimitSeconds, read.optionalCount("sql_time_limit_seconds", kDefaultSqlTimeLimitSeconds,
                                                            kMostSqlTimeLimitSeconds))
#undef VARLO_TAKE
  if (d.updateHost.find('/') != std::string::npos || d.updateHost.find("://") != std::string::npos) {
    return read.fail("update_host", "must be a host, optionally with \":port\", without scheme or path");
  }
  // Each comma-separated piece is checked on its own. "a,b" gives two hosts, while an empty piece
  // or one containing '/', ':', a space or a tab stops with an error.
  for (auto& host : SplitCommaList(d.natsHost)) {
    if (host.empty() || host.find_first_of("/: \t") != std::string::npos) {
      return read.fail("nats_host",
                       "must be a host name or address without scheme or port, or several separated by commas");
    }
    d.natsHosts.push_back(std::move(host));
  }
  return d;
}

std::string NatsServerList(const Deployment& d) {
  std::string list;
  for (const auto& host : d.natsHosts) {
    if (!list.empty()) list += ',';
    list += "nats://" + host + ":" + std::to_string(kNatsPort);
  }
  return list;
}

const Deployment& CurrentDeployment() {
  static const Deployment empty;
  // Before SetDeployment this is a default-constructed Deployment: empty fields and the default
  // SQL time limit.
  return current() ? *current() : empty;
}

// Each call replaces the stored deployment with a new heap copy.
void SetDeployment(Deployment deployment) { current() = std::make_unique<const Deployment>(std::move(deployment)); }

}  // namespace varlo::config
