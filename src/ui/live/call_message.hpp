#pragma once
// The live channel's incoming messages: joining split text messages and
// decoding a "call" message. Kept apart from the connection code so that it
// needs nothing of the server.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ui/action/context.hpp"

namespace varlo::ui {

// Joins text messages that belong together: a message starting with "{"
// (after white space) begins a new buffer, later ones are appended until
// the whole decodes as a JSON object. A buffer above 20 MiB is dropped.
class MessageAssembler {
 public:
  static constexpr std::size_t kMaxAssembly = 20971520;
  // The complete JSON object text once one is ready.
  std::optional<std::string> Add(std::string message);

 private:
  std::string buffer_;
};

// A "call" message: its text members (absent or null read as empty) and the
// posted items (a null entry reads as an empty item).
struct CallMessage {
  std::string type, rid, act, path, swap, tgt;
  std::vector<BodyItem> vals;
};

// Decodes a message; an error for text that is not a JSON object or a
// member of the wrong kind.
[[nodiscard]] Result<CallMessage> DecodeCallMessage(const std::string& text);

// The "rid" text of a message that does not decode as a call; empty when
// there is none.
std::string CallMessageRid(const std::string& text);

}  // namespace varlo::ui
