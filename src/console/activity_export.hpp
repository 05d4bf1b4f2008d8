#pragma once
// The activity screen's export: an instance's records of the audit trail
// for a chosen period, as a CSV or JSON-lines download, served at
// "/activity/export?party=<id>&from=YYYY-MM-DD&to=YYYY-MM-DD&format=csv|jsonl"
// behind the same checks as every console page (the machine's
// administrators only).
#include <cstddef>
#include <string>

#include "config/storage.hpp"

namespace varlo::ui {
class App;
}

namespace varlo::console {

inline constexpr const char* kActivityExportPath = "/activity/export";
// The most one download holds; a longer period is for "agent audit export".
inline constexpr std::size_t kActivityExportBytes = 64 * 1024 * 1024;

void MountActivityExport(ui::App& app);

// The card with the period and the two formats, for `instance`.
std::string ActivityExportCard(const config::TInstance& instance);

}  // namespace varlo::console
