/*
 * Builds command-line text. Windows arguments are quoted one by one and joined with blanks.
 * PowerShell literals and the argument lists of the elevating commands wrap an executable and its
 * arguments.
 */
#include "platform/command_line.hpp"

namespace varlo::platform {

std::string QuoteWindowsArgument(std::string_view argument) {
  // An empty argument must be quoted, or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    // Backslashes are only counted until the next character shows whether they must be doubled.
    // For example, a\"b becomes "a\\\"b".
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The backslashes before a quote are doubled and the quote escaped.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string JoinWindowsCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(argument);
  }
  return line;
}

std::string QuotePowerShellLiteral(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote is written twice.
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::vector<std::string> PowerShellElevationArguments(std::string_view exePath, const std::vector<std::string>& args) {
  std::vector<std::string> list = {"-Command", "Start-Process", "-FilePath", QuotePowerShellLiteral(exePath)};
  if (!args.empty()) {
    std::string joined;
    for (const auto& arg : args) {
      if (!joined.empty()) joined += ' ';
      joined += arg;
    }
    list.push_back("-ArgumentList");
    list.push_back(QuotePowerShellLiteral(joined));
  }
  list.insert(list.end(), {"-Verb", "runas", "-Wait"});
  return list;
}

const char* const kSudoRelayScript =
    "\"$@\"; status=$?; if [ \"$status\" -eq 126 ] || [ \"$status\" -eq 127 ]; then exit \"$status\"; fi; exit 0";

std::vector<std::string> SudoElevationArguments(std::string_view exePath, const std::vector<std::string>& args) {
  // "--" ends sudo's own options. "sh" becomes $0, so the path is $1 and "$@" runs it with `args`.
  std::vector<std::string> list = {"--", "/bin/sh", "-c", kSudoRelayScript, "sh", std::string(exePath)};
  list.insert(list.end(), args.begin(), args.end());
  return list;
}

}  // namespace varlo::platform
