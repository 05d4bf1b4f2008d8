// The built executable's command line: usage text, unknown words, start-up
// checks of the deployment settings and the storage file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/agent_sandbox.hpp"

namespace varlo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::AgentSandbox;
using testing::ReadFile;
using testing::RunCommand;
using testing::ShellQuote;
using testing::WriteFile;

// The exact text the binary prints after an unknown command, compared byte for byte, so any change
// to the binary's help text, including its final newline, must be made here too.
const std::string kUsage =
    "VARLO Agent - Accounting Software Connector\n"
    "\n"
    "Usage: agent [command]\n"
    "\n"
    "Commands:\n"
    "  install   - Install as Windows service\n"
    "  uninstall - Uninstall Windows service\n"
    "  start     - Start Windows service\n"
    "  stop      - Stop Windows service\n"
    "  status    - Get service status\n"
    "\n"
    "No command: installs/updates service and starts it\n"
    "           UI available at http://localhost:8642\n";

// Commands match by exact spelling: "Install" and "STATUS" differ from real commands only in
// letter case and still count as unknown. The extra arguments after the word change nothing.
TEST(Entry, UnknownCommandPrintsUsageAndSucceeds) {
  AgentSandbox box(AGENT_BINARY);
  for (const std::string word : {"Install", "STATUS", "help"}) {
    auto r = box.Run(word + " extra arguments");
    EXPECT_EQ(r.exitCode, 0) << word;
    // The message names the word as given, followed by the whole usage text. Nothing else may
    // appear in the output, so a start-up warning here would make the comparison fail.
    EXPECT_EQ(r.output, "Unknown command: " + word + "\n" + kUsage) << word;
  }
  // An unknown word is not logged.
  EXPECT_FALSE(std::filesystem::exists(box.workDir() / "logs"));
}

// An empty JSON object has neither array, so each one gets its own warning, instances before
// identifiers.
TEST(Entry, EmptyStorageObjectLogsBothWarnings) {
  AgentSandbox box(AGENT_BINARY);
  WriteFile(box.workDir() / "data", "{}");
  // "help" is not a command, so the run only loads the storage, prints the usage and exits with
  // code 0.
  auto r = box.Run("help");
  EXPECT_EQ(r.exitCode, 0);
  // StartsWith, because the unknown-command message and the usage text follow the two warnings.
  EXPECT_THAT(r.output, ::testing::StartsWith(
                            "Warning: Storage.instances is not an array, resetting to empty array\n"
                            "Warning: Storage.identifiers is not an array, resetting to empty array\n"));
  // regex_match has to match the whole log, so the log holds exactly these two lines. Each line is
  // prefixed with a timestamp to the second and ": ".
  const std::regex logged(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: Warning: Storage.instances is not an array, resetting to empty array
\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: Warning: Storage.identifiers is not an array, resetting to empty array
)");
  const auto logs = ReadFile(box.workDir() / "logs");
  EXPECT_TRUE(std::regex_match(logs, logged)) << logs;
  EXPECT_EQ(ReadFile(box.workDir() / "data"), "{}") << "loading never rewrites the file";
}

// A stored password enciphered by the independent reference implementation.
std::string encipherOutside(const std::string& passphrase, const std::string& plain) {
  // Hex-encodes the plaintext for the command line: each byte becomes two lowercase digits, high
  // nibble first. For example, 'H' (0x48) gives "48", and a two-byte UTF-8 letter gives four
  // digits.
  std::string hex;
  for (unsigned char c : plain) {
    static const char* d = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  // The reference script is given the passphrase, the sandbox's salt and the hex plaintext, each
  // as a separate shell-quoted argument, and must exit with code 0.
  auto r = RunCommand("python3 " + ShellQuote(REFERENCE_CIPHER) + " " + ShellQuote(passphrase) + " " +
                      testing::kSandboxSaltHex + " " + ShellQuote(hex));
  EXPECT_EQ(r.exitCode, 0);
  // Keeps only the first output line. If there is no newline, find returns npos and substr keeps
  // the whole output.
  return r.output.substr(0, r.output.find('\n'));
}

TEST(Entry, PasswordsEncipheredOutsideTheProject) {
  AgentSandbox box(AGENT_BINARY);
  // The plaintext holds a semicolon, a closing brace and non-ASCII letters, so both the cipher and
  // the JSON storage must carry them unchanged.
  const std::string ours = encipherOutside(testing::kSandboxPassphrase, "Heslo; s }zátvorkou");
  // The same text enciphered under a passphrase the sandbox's agent does not hold, so the agent
  // must fail to decipher it.
  const std::string theirs = encipherOutside("another-passph!", "Heslo; s }zátvorkou");
  WriteFile(box.workDir() / "data", R"({"instances":[{"party_id":"a","mssql_pwd":")" + ours + R"(","pohoda_pwd":")" +
                                        ours + R"("}],"identifiers":[]})");
  auto good = box.Run("help");
  EXPECT_THAT(good.output, Not(HasSubstr("Error decrypting")));

  WriteFile(box.workDir() / "data", R"({"instances":[{"party_id":"a","mssql_pwd":")" + theirs +
                                        R"(","pohoda_pwd":""}],"identifiers":[]})");
  auto bad = box.Run("help");
  EXPECT_THAT(bad.output, HasSubstr("Error decrypting MSSQL password:"));
}

TEST(Entry, DeploymentProblemsStopTheStart) {
  AgentSandbox box(AGENT_BINARY);
  const auto file = box.binDir() / "deployment.json";
  // The valid settings are kept so that the malformed copy below can be derived from them.
  const std::string good = ReadFile(file);

  std::filesystem::remove(file);
  // With the settings file removed, the run must fail with a non-zero code and name the missing
  // file's full path.
  auto missing = box.Run("status");
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_THAT(missing.output, HasSubstr(file.string()));
  EXPECT_THAT(box.Run("status", true).output, "") << "the message goes to standard error";

  // Replaces the salt with three hex digits, an odd count. The pattern expects exactly one space
  // after the colon; if the file is formatted differently, nothing is replaced and the exit-code
  // check fails.
  WriteFile(file, std::regex_replace(good, std::regex(R"("storage_salt_hex": "[0-9a-f]+")"),
                                     R"("storage_salt_hex": "abc")"));
  auto malformed = box.Run("status");
  EXPECT_NE(malformed.exitCode, 0);
  // The message names both the rejected key and the file it came from.
  EXPECT_THAT(malformed.output, HasSubstr("\"storage_salt_hex\""));
  EXPECT_THAT(malformed.output, HasSubstr(file.string()));
  // The start-up check fails before any log file is created.
  EXPECT_FALSE(std::filesystem::exists(box.workDir() / "logs"));
}

}  // namespace
}  // namespace varlo
