#pragma once
// What the dispatcher tells the audit trail of a call that has ended.
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/activity.hpp"

namespace varlo::agent {

// The call as the instance's activity records it, with the request's
// subject and, for a statement, its "started" record.
void AuditCallEnded(std::string_view partyID, std::string_view subject, const CallFacts& facts,
                    std::optional<std::uint64_t> startedSeq);

}  // namespace varlo::agent
