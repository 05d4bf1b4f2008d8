#pragma once
// The party id as the console shows it: whole (it wraps rather than being
// cut), with a button that copies it, since the site sends it to the
// provider.
#include <string>

namespace varlo::console {

// `textClass`: the classes of the id's text.
std::string PartyIDWithCopy(const std::string& partyID, const std::string& textClass);

}  // namespace varlo::console
