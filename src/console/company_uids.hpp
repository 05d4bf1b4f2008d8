#pragma once
// The companies of one instance, read live from its databases, and the UIDs
// the console gives them: random identifiers kept in the storage file and
// published with the instance's update data.
#include <optional>
#include <string>
#include <vector>

#include "agent/sql/accounting_queries.hpp"
#include "base/result.hpp"

namespace varlo::console {

// Re-reads the storage file, opens a connection of its own to the first
// instance with `partyID`, reads its companies and closes the connection.
// Errors: "instance not found: <party id>", "failed to connect to database:
// <cause>", "failed to fetch companies: <cause>".
[[nodiscard]] Result<std::vector<agent::Company>> getInstanceCompanies(const std::string& partyID);

// The first company of every ICO, in list order (the list comes ordered by
// ICO and then by year, latest first, so each ICO keeps its latest year).
// An empty ICO counts as one ICO.
std::vector<agent::Company> latestPerICO(const std::vector<agent::Company>& companies);

// Stores a new UID for the pair; "identifier already exists for this
// company" when the pair has one.
[[nodiscard]] varlo::Status generateCompanyUID(const std::string& partyID, const std::string& ico);

// 22 characters: groups of 8, 4 and 8 from 0-9 and a-z joined by "-".
[[nodiscard]] Result<std::string> generateUID();

// The UID of the first stored identifier of the pair, re-read from the file.
std::optional<std::string> storedUID(const std::string& partyID, const std::string& ico);

}  // namespace varlo::console
