#pragma once
// Command lines built as text: the Windows quoting rules, PowerShell literals
// and the argument lists of the elevating commands. Pure functions, the same
// on every platform, so they can be checked anywhere.
#include <string>
#include <string_view>
#include <vector>

namespace varlo::platform {

// One argument quoted so that the Windows C runtime (and CommandLineToArgvW)
// reads it back unchanged: left as it is when it is not empty and holds no
// blank, tab, line feed, vertical tab or double quote; otherwise enclosed in
// double quotes, with backslashes doubled where they precede a double quote
// or the closing quote and every inner double quote escaped.
std::string QuoteWindowsArgument(std::string_view argument);

// The arguments quoted one by one and joined with single blanks.
std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments);

// A PowerShell single-quoted literal: every single quote doubled, the whole
// enclosed in single quotes.
std::string QuotePowerShellLiteral(std::string_view text);

// The arguments of "powershell" that start `exePath` elevated and wait for
// it: "-Command", "Start-Process", "-FilePath", the quoted path, then, only
// when `args` is not empty, "-ArgumentList" and the arguments joined with
// single blanks and quoted as one literal, then "-Verb", "runas", "-Wait".
std::vector<std::string> PowerShellElevationArguments(std::string_view exePath, const std::vector<std::string>& args);

// The arguments of "sudo" that run `exePath` with `args` unchanged, through
// a fixed shell script that receives them as positional parameters (never
// as script text). As with PowerShell's "-Wait", the command succeeds once
// the program has run, whatever its own exit code; it fails when sudo
// refuses or the program cannot be started (shell status 126 or 127).
std::vector<std::string> SudoElevationArguments(std::string_view exePath, const std::vector<std::string>& args);

// The script SudoElevationArguments passes to /bin/sh.
extern const char* const kSudoRelayScript;

}  // namespace varlo::platform
