#pragma once
// The last guard for the texts the support bundle copies (the log, the
// report), which the agent does not write itself: every whole occurrence of
// a secret of at least `kMinSecretBytes` bytes becomes "(redacted)".
//
// Each secret is looked for in every spelling a text is likely to hold it
// in: as it is, escaped for an ODBC connection string ("}" doubled),
// escaped inside a JSON string (also as the agent's own JSON writer escapes
// "<", ">" and "&"), and percent-encoded for a URL (upper- or lower-case
// hex, and with "+" for a space as a form writes it). All spellings of all
// secrets are read in one pass over the text.
//
// Whole means not inside a longer word: where a secret starts or ends with
// a letter, digit or "_", the character beside it is none of them; letters
// and digits of every script count (an accented letter glued to a secret
// makes one longer word), other characters -- punctuation, symbols, spaces
// of any script -- are boundaries. Occurrences right next to one another
// are each replaced; overlapping ones become one "(redacted)".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varlo::console {

inline constexpr std::size_t kMinSecretBytes = 4;

class SecretScrubber {
 public:
  explicit SecretScrubber(const std::vector<std::string>& secrets);
  void Scrub(std::string& text) const;
  // A JSON document by its structure: only its string values are scrubbed,
  // never its keys. A text that is no JSON is scrubbed as text.
  void ScrubJson(std::string& json) const;

  // The spellings of `secret` looked for (itself first).
  static std::vector<std::string> Spellings(const std::string& secret);

 private:
  void add(const std::string& pattern);
  std::vector<std::array<std::int32_t, 256>> moves_;
  std::vector<std::vector<std::size_t>> lengths_;  // patterns ending in each state
  std::size_t longest_ = 0;
};
void ScrubSecrets(std::string& text, const std::vector<std::string>& secrets);

}  // namespace varlo::console
