#include "console/bundle/secret_scrubber.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/hex.hpp"

namespace varlo::console {
namespace {

constexpr std::string_view kRedacted = "(redacted)";

bool asciiWord(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a code point is a letter, a combining mark or a digit of any
// script.
bool wordCodePoint(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Whether the character starting at `at` is part of a word. A byte that
// starts no valid character counts as a boundary: scrubbing more is the
// safe side.
bool wordAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return asciiWord(c);
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(std::min<std::size_t>(4, text.size() - at)), &cp);
  return n > 0 && wordCodePoint(cp);
}

// Whether the character ending just before `at` is part of a word.
bool wordBefore(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  // Back over continuation bytes to the character's first byte (at most 3).
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++i) --start;
  if (static_cast<unsigned char>(text[start]) < 0x80) return asciiWord(static_cast<unsigned char>(text[start]));
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start),
                                  static_cast<utf8proc_ssize_t>(at - start), &cp);
  return n == static_cast<utf8proc_ssize_t>(at - start) && wordCodePoint(cp);
}

std::string replaced(std::string_view text, char what, std::string_view with) {
  std::string out;
  for (char c : text) {
    if (c == what) {
      out += with;
    } else {
      out += c;
    }
  }
  return out;
}

std::string percentEncoded(std::string_view text, bool upper, bool plusForSpace) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (asciiWord(c) && c != '_') {
      out += ch;
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ' && plusForSpace) {
      out += '+';
    } else {
      out += '%';
      AppendHex(out, c, upper ? HexCase::upper : HexCase::lower);
    }
  }
  return out;
}

// A JSON string's inside as nlohmann writes it, and as the agent's own
// writer writes it ("<", ">" and "&" as \u escapes as well).
std::string jsonEscaped(const std::string& text, bool htmlSafe) {
  std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string inner = quoted.substr(1, quoted.size() - 2);
  if (!htmlSafe) return inner;
  std::string out;
  for (char c : inner) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> SecretScrubber::Spellings(const std::string& secret) {
  std::vector<std::string> out{secret};
  for (std::string spelling : {replaced(secret, '}', "}}"), jsonEscaped(secret, false), jsonEscaped(secret, true),
                               percentEncoded(secret, true, false), percentEncoded(secret, false, false),
                               percentEncoded(secret, true, true), percentEncoded(secret, false, true)}) {
    if (std::find(out.begin(), out.end(), spelling) == out.end()) out.push_back(std::move(spelling));
  }
  return out;
}

void SecretScrubber::add(const std::string& pattern) {
  std::int32_t state = 0;
  for (const char ch : pattern) {
    const auto c = static_cast<unsigned char>(ch);
    if (moves_[state][c] <= 0) {  // no move yet (the root's start at 0)
      moves_[state][c] = static_cast<std::int32_t>(moves_.size());
      moves_.emplace_back();
      moves_.back().fill(-1);
      lengths_.emplace_back();
    }
    state = moves_[state][c];
  }
  if (std::find(lengths_[state].begin(), lengths_[state].end(), pattern.size()) == lengths_[state].end()) {
    lengths_[state].push_back(pattern.size());
  }
  longest_ = std::max(longest_, pattern.size());
}

SecretScrubber::SecretScrubber(const std::vector<std::string>& secrets) {
  // A trie over every spelling's bytes, completed into an automaton whose
  // every state has all 256 moves, so that a text is read once, byte by
  // byte.
  moves_.emplace_back();
  moves_[0].fill(0);
  lengths_.emplace_back();
  for (const std::string& secret : secrets) {
    if (secret.size() < kMinSecretBytes) continue;
    for (const std::string& spelling : Spellings(secret)) add(spelling);
  }
  for (auto& move : moves_[0]) {
    if (move < 0) move = 0;
  }
  // Breadth first: each state's fallback (the longest proper suffix of its
  // path that is also a path) is finished before the states below it.
  std::vector<std::int32_t> fallback(moves_.size(), 0);
  std::vector<std::int32_t> queue;
  for (const std::int32_t next : moves_[0]) {
    if (next != 0) queue.push_back(next);
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::int32_t state = queue[head];
    // Patterns that end here include those ending at the fallback.
    const auto& inherited = lengths_[fallback[state]];
    lengths_[state].insert(lengths_[state].end(), inherited.begin(), inherited.end());
    for (int c = 0; c < 256; ++c) {
      std::int32_t& next = moves_[state][c];
      if (next < 0) {
        next = moves_[fallback[state]][c];
      } else {
        fallback[next] = moves_[fallback[state]][c];
        queue.push_back(next);
      }
    }
  }
}

void SecretScrubber::Scrub(std::string& text) const {
  if (longest_ == 0) return;
  const std::string_view view(text);
  struct Span {
    std::size_t begin, end;
  };
  // Occurrences accepted so far that a later one could still overlap,
  // merged where they overlap; the earliest ones are written out as soon as
  // no later occurrence can reach back into them.
  std::deque<Span> open;
  // Runs of occurrences right next to one another whose start is whole but
  // whose end is not (yet): by where they end. A run is accepted once an
  // occurrence that continues it ends whole.
  std::map<std::size_t, std::vector<Span>> runs;
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  const auto flush = [&](std::size_t before) {
    while (!open.empty() && open.front().end <= before) {
      out.append(text, copied, open.front().begin - copied);
      out += kRedacted;
      copied = open.front().end;
      open.pop_front();
      changed = true;
    }
  };
  const auto accept = [&](Span span) {
    while (!open.empty() && open.back().end > span.begin) {
      span.begin = std::min(span.begin, open.back().begin);
      span.end = std::max(span.end, open.back().end);
      open.pop_back();
    }
    open.push_back(span);
  };
  const auto edgeIsWord = [&](std::size_t at) { return wordAt(view, at); };
  std::int32_t state = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    state = moves_[state][static_cast<unsigned char>(text[i])];
    const std::size_t end = i + 1;
    for (const std::size_t length : lengths_[state]) {
      const std::size_t begin = end - length;
      std::vector<Span> run;
      const bool wholeStart = begin == 0 || !edgeIsWord(begin) || !wordBefore(view, begin);
      if (!wholeStart) {
        const auto continued = runs.find(begin);
        if (continued == runs.end()) continue;
        run = continued->second;
      }
      run.push_back(Span{begin, end});
      // The last character of the occurrence and the one after it.
      const bool wholeEnd = end == size || !wordBefore(view, end) || !edgeIsWord(end);
      if (wholeEnd) {
        for (const Span& span : run) accept(span);
      } else {
        runs.emplace(end, std::move(run));
      }
    }
    // A later occurrence starts at or after end + 1 - longest: runs ending
    // before that are continued by none, and nothing before the earliest
    // run still open may be written out.
    const std::size_t reach = end + 1 > longest_ ? end + 1 - longest_ : 0;
    while (!runs.empty() && runs.begin()->first < reach) runs.erase(runs.begin());
    std::size_t before = reach;
    for (const auto& [at, run] : runs) before = std::min(before, run.front().begin);
    flush(before);
  }
  flush(size);
  if (!changed) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

namespace {

void scrubStrings(nlohmann::json& value, const SecretScrubber& scrubber) {
  if (value.is_string()) {
    scrubber.Scrub(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    for (auto& member : value) scrubStrings(member, scrubber);
  }
}

}  // namespace

void SecretScrubber::ScrubJson(std::string& json) const {
  if (longest_ == 0) return;
  auto root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded()) return Scrub(json);
  scrubStrings(root, *this);
  json = root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void ScrubSecrets(std::string& text, const std::vector<std::string>& secrets) { SecretScrubber(secrets).Scrub(text); }

}  // namespace varlo::console
