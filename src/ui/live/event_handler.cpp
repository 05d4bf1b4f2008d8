// Inline event attributes: a small scanner for the call texts the action
// module renders, `__post(event, "swap", "target", "path", [items])` and the
// same with `__submit`. Anything else stays a raw script handler.
#include <nlohmann/json.hpp>

#include "base/ascii_text.hpp"
#include "ui/live/element_tree.hpp"

namespace varlo::ui {
namespace {

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  void spaces() {
    while (pos_ < text_.size() && ascii::IsHtmlSpace(text_[pos_])) ++pos_;
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // A double-quoted text, non-empty and free of double quotes.
  bool quoted(std::string& out) {
    if (!literal("\"")) return false;
    const std::size_t end = text_.find('"', pos_);
    if (end == std::string_view::npos || end == pos_) return false;
    out.assign(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return true;
  }
  // The shortest "[...]" (on one line) followed by optional white space and
  // ")". A "]" inside a double-quoted text of the list does not end it, so a
  // value may hold "])" itself; a text that is not closed on the line ends
  // the search.
  bool bracketedThenClose(std::string_view& list) {
    if (pos_ >= text_.size() || text_[pos_] != '[') return false;
    for (std::size_t i = pos_ + 1; i < text_.size() && text_[i] != '\n'; ++i) {
      if (text_[i] == '"') {
        i = closingQuote(i);
        if (i == std::string_view::npos) return false;
        continue;
      }
      if (text_[i] != ']') continue;
      Scanner after(text_, i + 1);
      after.spaces();
      if (after.literal(")")) {
        list = text_.substr(pos_, i + 1 - pos_);
        return true;
      }
    }
    return false;
  }

 private:
  // The quote that closes the double-quoted text opened at `open`, passing
  // over backslash escapes; npos when the line ends first.
  std::size_t closingQuote(std::size_t open) const {
    for (std::size_t i = open + 1; i < text_.size() && text_[i] != '\n'; ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i;
      }
    }
    return std::string_view::npos;
  }

  std::string_view text_;
  std::size_t pos_;
};

// A list of posted items; nullopt when it does not decode as one.
std::optional<std::vector<BodyItem>> decodeItems(std::string_view list) {
  const nlohmann::json doc = nlohmann::json::parse(list, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<BodyItem> items;
  for (const auto& entry : doc) {
    BodyItem item;
    if (entry.is_null()) {
      items.push_back(item);
      continue;
    }
    if (!entry.is_object()) return std::nullopt;
    const std::pair<const char*, std::string*> fields[] = {{"name", &item.name},
                                                           {"value", &item.value},
                                                           {"type", &item.type},
                                                           {"filename", &item.filename},
                                                           {"content_type", &item.content_type}};
    for (const auto& [key, target] : fields) {
      const auto found = entry.find(key);
      if (found == entry.end() || found->is_null()) continue;
      if (!found->is_string()) return std::nullopt;
      *target = found->get<std::string>();
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The first call of `name` anywhere in `text` that has the full form.
std::optional<JSEvent> findCall(std::string_view text, std::string_view name, std::string_view act) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    Scanner scan(text, at + name.size());
    JSEvent event;
    std::string_view list;
    scan.spaces();
    if (!scan.literal("(")) continue;
    scan.spaces();
    if (!scan.literal("event")) continue;
    scan.spaces();
    if (!scan.literal(",")) continue;
    bool ok = true;
    for (std::string* field : {&event.swap, &event.tgt, &event.path}) {
      scan.spaces();
      if (!scan.quoted(*field)) {
        ok = false;
        break;
      }
      scan.spaces();
      if (!scan.literal(",")) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    scan.spaces();
    if (!scan.bracketedThenClose(list)) continue;
    event.act = std::string(act);
    if (auto items = decodeItems(list)) event.vals = std::move(*items);
    return event;
  }
  return std::nullopt;
}

}  // namespace

std::optional<JSEvent> parseEventHandler(std::string_view text, std::string_view /*event*/) {
  const std::string_view trimmed = ascii::TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto post = findCall(trimmed, "__post", "post")) return post;
  if (auto form = findCall(trimmed, "__submit", "form")) return form;
  JSEvent raw;
  raw.act = "raw";
  raw.js = std::string(trimmed);
  return raw;
}

}  // namespace varlo::ui
