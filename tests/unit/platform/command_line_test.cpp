// Command lines built as text: Windows argument quoting, PowerShell literals
// and the argument lists of the elevating commands.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "support/temp_dir.hpp"

// The environment passed on to the spawned relay, as POSIX declares it.
extern char** environ;

namespace varlo::platform {
namespace {

// Splits a command line the way the Microsoft C runtime does (the documented
// rules of "Parsing C++ command-line arguments"): blanks separate arguments
// outside quotes; 2n backslashes before a quote give n backslashes and the
// quote toggles quoting; 2n+1 give n backslashes and a literal quote; other
// backslashes are literal; "" inside quotes gives a literal quote.
std::vector<std::string> splitLikeWindows(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // Inside quotes, blanks belong to the argument. Outside quotes, a blank ends it.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      // Example: three backslashes before a quote give one backslash and a literal quote; two give
      // one backslash, and the quote toggles quoting.
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      // Backslashes that are not followed by a quote are copied as they stand.
      arg.append(backslashes, '\\');
      // A blank outside quotes is not consumed here. It ends the inner loop and is skipped by the
      // outer one.
      if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
    }
    // Pushed even when empty, so a "" on the line gives an empty argument.
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsQuoting, PlainArgumentsStayAsTheyAre) {
  // Without a blank or a double quote no quoting is added. Single quotes mean nothing to the
  // Windows splitting rules.
  EXPECT_EQ(QuoteWindowsArgument(R"(C:\VARLO\agent.exe)"), R"(C:\VARLO\agent.exe)");
  EXPECT_EQ(QuoteWindowsArgument("-Command"), "-Command");
  EXPECT_EQ(QuoteWindowsArgument("'C:\\x\\agent.exe'"), "'C:\\x\\agent.exe'");
}

TEST(WindowsQuoting, BlanksQuotesAndEmptyArgumentsAreQuoted) {
  EXPECT_EQ(QuoteWindowsArgument(R"(C:\Program Files\VARLO\agent.exe)"), R"("C:\Program Files\VARLO\agent.exe")");
  EXPECT_EQ(QuoteWindowsArgument(""), R"("")");
  EXPECT_EQ(QuoteWindowsArgument(R"(say "hi")"), R"("say \"hi\"")");
  // The trailing backslash is doubled, so it cannot escape the closing quote that is added after
  // it.
  EXPECT_EQ(QuoteWindowsArgument(R"(C:\dir with blank\)"), R"("C:\dir with blank\\")");
}

TEST(WindowsQuoting, CommandLinesSplitBackIntoTheSameArguments) {
  // Round trips through splitLikeWindows, which splits only on space and tab. The line feed and
  // vertical tab must come back inside their arguments.
  const std::vector<std::vector<std::string>> cases = {
      {"powershell", "-Command", "Start-Process", "-FilePath", "'C:\\Ops'' Tools\\agent.exe'", "-Verb", "runas"},
      {"a", "", "b c", "\t", "tab\there"},
      {R"(back\slash)", R"(trailing\)", R"(trailing blank \)", R"(two\\)", R"(\\server\share)"},
      {R"(quote"inside)", R"(\"escaped)", R"(many\\\"x)", R"("")", R"(a\\"b c)"},
      {"line\nfeed", "vertical\vtab", "x"},
  };
  for (const auto& args : cases) {
    const auto line = JoinWindowsCommandLine(args);
    EXPECT_EQ(splitLikeWindows(line), args) << line;
  }
}

TEST(PowerShellLiteral, SingleQuotesAreDoubledInsideSingleQuotes) {
  EXPECT_EQ(QuotePowerShellLiteral(R"(C:\VARLO\agent.exe)"), R"('C:\VARLO\agent.exe')");
  EXPECT_EQ(QuotePowerShellLiteral(R"(C:\Ops' Tools\agent.exe)"), R"('C:\Ops'' Tools\agent.exe')");
  // Each of the two quotes is doubled to four, and the result is wrapped in a pair, giving six.
  EXPECT_EQ(QuotePowerShellLiteral("''"), "''''''");
  EXPECT_EQ(QuotePowerShellLiteral(""), "''");
}

TEST(PowerShellElevation, ArgumentListsOfTheEdgeCases) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // With no arguments, -ArgumentList is left out. Otherwise the arguments are joined by blanks
  // into one single-quoted literal, with single quotes doubled. "-Verb runas -Wait" always ends
  // the list.
  const std::vector<Case> cases = {
      {R"(C:\VARLO\agent.exe)",
       {},
       {"-Command", "Start-Process", "-FilePath", R"('C:\VARLO\agent.exe')", "-Verb", "runas", "-Wait"}},
      {R"(C:\VARLO\agent.exe)",
       {"install", "extra"},
       {"-Command", "Start-Process", "-FilePath", R"('C:\VARLO\agent.exe')", "-ArgumentList", "'install extra'",
        "-Verb", "runas", "-Wait"}},
      {R"(C:\Ops' Tools\agent.exe)",
       {"stop"},
       {"-Command", "Start-Process", "-FilePath", R"('C:\Ops'' Tools\agent.exe')", "-ArgumentList", "'stop'", "-Verb",
        "runas", "-Wait"}},
      {R"(C:\VARLO\agent.exe)",
       {"it's"},
       {"-Command", "Start-Process", "-FilePath", R"('C:\VARLO\agent.exe')", "-ArgumentList", "'it''s'", "-Verb",
        "runas", "-Wait"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerShellElevationArguments(c.exe, c.args), c.expected) << c.exe;
}

TEST(PowerShellElevation, PathWithBlankAndQuoteSurvivesTheProcessCommandLine) {
  std::vector<std::string> all = {"powershell"};
  const auto list = PowerShellElevationArguments(R"(C:\Ops' Tools\agent.exe)", {"install", "extra"});
  all.insert(all.end(), list.begin(), list.end());
  const auto line = JoinWindowsCommandLine(all);
  // Only the pieces that hold a blank get double quotes. The doubled single quote inside them
  // passes through unchanged.
  EXPECT_EQ(line,
            R"(powershell -Command Start-Process -FilePath "'C:\Ops'' Tools\agent.exe'" -ArgumentList "'install extra'" )"
            R"(-Verb runas -Wait)");
  EXPECT_EQ(splitLikeWindows(line), all);
}

TEST(SudoElevation, RunsTheSameArgumentsThroughAFixedScript) {
  // sh -c uses the first argument after the script as $0, so "sh" fills $0 and the program becomes
  // $1. The arguments are never placed in the script text, so the shell does not expand "$HOME" or
  // the quote.
  const auto list = SudoElevationArguments("/opt/varlo/agent", {"install", "two words", "it's $HOME"});
  const std::vector<std::string> expected = {"--", "/bin/sh", "-c", kSudoRelayScript, "sh", "/opt/varlo/agent",
                                             "install", "two words", "it's $HOME"};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(SudoElevationArguments("/a", {}), (std::vector<std::string>{"--", "/bin/sh", "-c", kSudoRelayScript,
                                                                        "sh", "/a"}));
}

// Runs what sudo would run (everything after "--") and answers its exit code.
int runRelay(const std::vector<std::string>& sudoArgs) {
  // Drops "--", so argv[0] is "/bin/sh". posix_spawn does not search PATH, so that must be a full
  // path.
  std::vector<std::string> command(sudoArgs.begin() + 1, sudoArgs.end());
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 when the spawn fails or the relay ends without a normal exit, for example by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SudoElevation, RelayPassesArgumentsIntactAndHidesTheProgramsExitCode) {
  testing::TempDir dir;
  const auto out = dir / "args";
  // The elevated program: records its arguments, then fails with code 3.
  const auto list = SudoElevationArguments(
      "/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"; exit 3", out.string(), "two words", "it's $HOME", "*"});
  ASSERT_EQ(list.front(), "--");
  // The relay exits 0 even though the program it ran exited with 3.
  EXPECT_EQ(runRelay(list), 0);
  // "*" and "$HOME" arrive as literal text, so no glob or variable was expanded on the way.
  EXPECT_EQ(testing::ReadFile(out), "two words|it's $HOME|*|");
}

TEST(SudoElevation, RelayFailsWhenTheProgramCannotBeStarted) {
  testing::TempDir dir;
  // 127 and 126 are the shell's codes for a command that was not found and a command that is not
  // executable.
  EXPECT_EQ(runRelay(SudoElevationArguments((dir / "missing").string(), {"install"})), 127);
  const auto notExecutable = dir / "plain";
  testing::WriteFile(notExecutable, "data");
  EXPECT_EQ(runRelay(SudoElevationArguments(notExecutable.string(), {})), 126);
}

}  // namespace
}  // namespace varlo::platform
