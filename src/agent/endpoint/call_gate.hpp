#pragma once
// The gate in front of every RPC method: asked before a call's handler runs,
// it may refuse the call, and then nothing of it runs and the caller gets
// the refusal as an "error" reply. The agent installs the site's policy here
// at start; without a gate every call runs.
#include <functional>
#include <optional>
#include <string>

#include "codec/value.hpp"

namespace varlo::agent {

struct CallRefusal {
  std::string message;  // the reply's error text
  std::string rule;     // the rule that refused, for the record of the calls
};

using CallGate = std::function<std::optional<CallRefusal>(const std::string& partyID, const std::string& method,
                                                          const codec::List& args)>;

// Installs `gate` for every endpoint of the process (an empty one removes it).
void SetCallGate(CallGate gate);
// Asks the installed gate; nullopt (run the call) when there is none.
std::optional<CallRefusal> CheckCallGate(const std::string& partyID, const std::string& method,
                                         const codec::List& args);

}  // namespace varlo::agent
