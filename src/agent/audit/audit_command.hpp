#pragma once
// The command line's "audit" command, for an administrator in the agent's
// folder:
//   agent audit verify
//   agent audit export --from YYYY-MM-DD --to YYYY-MM-DD --format csv|jsonl
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace varlo::agent::audit {

// `args` are the words after "audit"; the export goes to `out`, messages to
// `out` (verify) or `err` (failures). Returns the process's exit code: 0 when
// done (verify: the chain holds), 1 when the chain does not hold or the
// trail cannot be read, 2 for a bad command line or a caller who is not an
// administrator.
int RunAuditCommand(const std::vector<std::string>& args, bool isAdmin, const std::filesystem::path& folder,
                    std::ostream& out, std::ostream& err);

}  // namespace varlo::agent::audit
