/*
 * Runs the "audit" command line. It checks the subcommand's name and the caller's administrator
 * flag, then either verifies the trail in `folder` or exports a range of its days to `out`. Every
 * bad command line goes through usage, which prints the reason above the usage text and yields
 * exit code 2. A missing folder, a chain that does not hold or a failed export yields 1.
 */
#include "agent/audit/audit_command.hpp"

#include <optional>

#include "agent/audit/trail_export.hpp"
#include "agent/audit/trail_files.hpp"
#include "agent/audit/verify.hpp"

namespace varlo::agent::audit {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  agent audit verify\n"
    "  agent audit export --from YYYY-MM-DD --to YYYY-MM-DD --format csv|jsonl\n";

// Always returns 2, the exit code for a bad command line, so callers can return its result
// directly.
int usage(std::ostream& err, const std::string& why) {
  err << why << "\n" << kUsage;
  return 2;
}

int verify(const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
  const VerifyReport report = VerifyTrail(folder);
  if (!report.ok) {
    err << "Audit trail does not verify: " << report.file.filename().string() << " line " << report.line << ": "
        << report.reason << "\n";
    return 1;
  }
  out << "Audit trail verified: " << report.records << (report.records == 1 ? " record" : " records") << " in "
      << report.files << (report.files == 1 ? " file" : " files") << "\n";
  return 0;
}

int exportTrail(const std::vector<std::string>& args, const std::filesystem::path& folder, std::ostream& out,
                std::ostream& err) {
  std::optional<std::string> from, to, format;
  // args[0] is "export", so options start at index 1 and are read as name-value pairs: "--from A
  // --to B --format csv" takes three steps of two.
  for (std::size_t i = 1; i < args.size(); i += 2) {
    const std::string& name = args[i];
    std::optional<std::string>* slot = name == "--from" ? &from : name == "--to" ? &to : name == "--format" ? &format : nullptr;
    if (slot == nullptr) return usage(err, "Unknown option: " + name);
    if (i + 1 >= args.size()) return usage(err, "Missing value after " + name);
    // A repeated option is refused rather than letting the later value win.
    if (slot->has_value()) return usage(err, "Option given twice: " + name);
    *slot = args[i + 1];
  }
  if (!from || !to || !format) return usage(err, "Export needs --from, --to and --format");
  const auto fromDay = ParseDay(*from);
  if (!fromDay) return usage(err, "Not a date (YYYY-MM-DD): " + *from);
  const auto toDay = ParseDay(*to);
  if (!toDay) return usage(err, "Not a date (YYYY-MM-DD): " + *to);
  // Equal days pass, so --from and --to may name the same day.
  if (*fromDay > *toDay) return usage(err, "The period ends before it begins: " + *from + " to " + *to);
  const auto kind = ParseExportFormat(*format);
  if (!kind) return usage(err, "Unknown format (csv or jsonl): " + *format);
  if (!std::filesystem::is_directory(folder)) {
    err << "No audit trail in this folder: run the command in the agent's folder\n";
    return 1;
  }
  // Each piece goes straight to `out`; a stream that has failed makes the callback fail, which
  // ends the export with an error.
  auto st = ExportTrail(folder, ExportRange{*fromDay, *toDay, {}}, *kind, [&](std::string_view piece) -> Status {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return Fail("cannot write the export");
    return Ok();
  });
  // Flushed whether or not the export succeeded, so what was written so far reaches the stream.
  out.flush();
  if (!st) {
    err << "Audit export failed: " << st.error().message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int RunAuditCommand(const std::vector<std::string>& args, bool isAdmin, const std::filesystem::path& folder,
                    std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err, "Missing audit command");
  if (args[0] != "verify" && args[0] != "export") return usage(err, "Unknown audit command: " + args[0]);
  // Checked after the subcommand's name, so a non-administrator with an unknown command still gets
  // the usage text; both cases exit with 2.
  if (!isAdmin) {
    err << "The audit trail is for administrators: run this command as an administrator\n";
    return 2;
  }
  if (args[0] == "verify") {
    if (args.size() > 1) return usage(err, "verify takes no arguments");
    if (!std::filesystem::is_directory(folder)) {
      err << "No audit trail in this folder: run the command in the agent's folder\n";
      return 1;
    }
    return verify(folder, out, err);
  }
  return exportTrail(args, folder, out, err);
}

}  // namespace varlo::agent::audit
