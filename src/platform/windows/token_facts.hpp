#pragma once
// What the Windows peer lookup reads of a process token: its user and
// groups and the facts the console's rules (peer_token_rules.hpp) read.
// Apart from the lookup so that a program can read its own tokens with it.
#include "base/result.hpp"
#include "platform/local_peer.hpp"

namespace varlo::platform {

// `token` is a HANDLE opened with TOKEN_QUERY. Fails only when the user or
// the groups cannot be read; an integrity level that cannot be read stays
// 0 (below medium), a restriction or a session that cannot be read counts
// as restricted or session 0, so that a token read in part is never taken
// for more than it is.
[[nodiscard]] Result<PeerUser> ReadTokenFacts(void* token);

}  // namespace varlo::platform
