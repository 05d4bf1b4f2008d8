// The update module's settings and the small helpers its steps share.
#include <mutex>
#include <optional>

#include "agent/update/update.hpp"
#include "agent/update/update_internal.hpp"
#include "platform/process.hpp"

namespace varlo::agent {

namespace {

// Holds the options given to SetUpdateOptions; empty until then, so CurrentUpdateOptions falls
// back to the deployment. The mutex guards both reads and writes.
struct OptionsStore {
  std::mutex mu;
  std::optional<UpdateOptions> options;
};

OptionsStore& store() {
  // A function-local static, built on first use with thread-safe initialisation.
  static OptionsStore s;
  return s;
}

}  // namespace

UpdateOptions UpdateOptionsFromDeployment(const config::Deployment& deployment) {
  UpdateOptions options;
  options.caFile = deployment.updateCaFile;
  options.signature.publicKeyFile = deployment.updateSigningPublicKeyFile;
  options.signature.signerName = deployment.updateSigner;
  return options;
}

void SetUpdateOptions(UpdateOptions options) {
  auto& s = store();
  std::lock_guard lock(s.mu);
  s.options = std::move(options);
}

// Returns a copy made under the lock, so callers never share the stored value; with nothing set,
// it builds fresh options from the current deployment on every call.
UpdateOptions CurrentUpdateOptions() {
  auto& s = store();
  std::lock_guard lock(s.mu);
  if (s.options) return *s.options;
  return UpdateOptionsFromDeployment(config::CurrentDeployment());
}

namespace update_detail {

namespace {

// Length of the white-space character that `text` starts with, or 0. ASCII
// white space and the Unicode White_Space characters beyond it (UTF-8).
std::size_t leadingSpace(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  // The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return.
  if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;  // NEL, no-break space
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]), b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;                // U+1680
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
      return 3;                                                          // U+2000-200A, 2028, 2029, 202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;                // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;                // U+3000
  }
  return 0;
}

// Length of the white-space character that `text` ends with, or 0.
std::size_t trailingSpace(std::string_view text) {
  // Tries the last 1, 2 and 3 bytes as the start of a character: text ending in E3 80 80 gives 0
  // for "\x80" and for "\x80\x80", and 3 for the whole sequence, so n is 3.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (leadingSpace(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

// Strips whole characters from each end until neither starts or ends with white space; " 1.2"
// followed by a no-break space becomes "1.2".
std::string trimVersionText(std::string_view text) {
  while (const std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (const std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return std::string(text);
}

Result<std::filesystem::path> updateExecutablePath(const UpdateOptions& options) {
  // A non-empty executablePath in the options is used as it is; otherwise the process's own path,
  // which may fail.
  if (!options.executablePath.empty()) return options.executablePath;
  return platform::ExecutablePath();
}

std::filesystem::path downloadFilePath(const UpdateOptions& options) {
  std::filesystem::path dir = options.tempDir;
  // With no tempDir, uses the system's temporary folder; when that fails, dir stays empty and the
  // result is the bare file name, relative to the current folder.
  if (dir.empty()) {
    std::error_code ec;
    dir = std::filesystem::temp_directory_path(ec);
  }
  return dir / kDownloadFileName;
}

}  // namespace update_detail

}  // namespace varlo::agent
