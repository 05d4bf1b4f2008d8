#pragma once
// A copy of the built agent in a private folder with a development
// deployment beside it, and a separate working folder to run it in.
#include <filesystem>
#include <string>

#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace varlo::testing {

inline constexpr const char* kSandboxPassphrase = "sandbox-passphr";
inline constexpr const char* kSandboxSaltHex = "a1b2c3d4e5f60718293a4b5c6d7e";

class AgentSandbox {
 public:
  // `agentBinary` is the built agent (pass the AGENT_BINARY definition).
  explicit AgentSandbox(const std::filesystem::path& agentBinary) {
    std::filesystem::create_directories(binDir());
    std::filesystem::create_directories(workDir());
    std::filesystem::copy_file(agentBinary, agent());
    WriteFile(binDir() / "client.pem", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    WriteFile(binDir() / "ca.pem", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    std::string table(1200, '0');
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = "0123456789abcdef"[(i * 7 + 3) % 16];
    WriteFile(binDir() / "deployment.json", std::string(R"({
  "nats_host": "127.0.0.1",
  "update_host": "127.0.0.1:1",
  "storage_passphrase": ")") + kSandboxPassphrase + R"(",
  "storage_salt_hex": ")" + kSandboxSaltHex + R"(",
  "endpoint_hash_table_hex": ")" + table + R"(",
  "tls_client_identity_file": "client.pem",
  "tls_ca_file": "ca.pem",
  "contact_email": "help@example.com",
  "contact_phone": "+421 2 0000 0000"
})");
  }

  std::filesystem::path binDir() const { return root_ / "bin"; }
  std::filesystem::path workDir() const { return root_ / "work"; }
  std::filesystem::path agent() const { return binDir() / "agent"; }

  // Runs the agent in the working folder; standard error joins the output
  // unless `separateStderr`.
  CommandResult Run(const std::string& args, bool separateStderr = false) const {
    return RunIn(workDir(), args, separateStderr);
  }
  // The same, run in `folder`.
  CommandResult RunIn(const std::filesystem::path& folder, const std::string& args,
                      bool separateStderr = false) const {
    return RunCommand("cd " + ShellQuote(folder.string()) + " && " + ShellQuote(agent().string()) + " " + args +
                      (separateStderr ? " 2>/dev/null" : " 2>&1"));
  }

 private:
  TempDir root_;
};

}  // namespace varlo::testing
