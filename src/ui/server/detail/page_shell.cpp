// The compacted document shells of page GETs.
#include "ui/server/detail/page_shell.hpp"

#include <algorithm>

namespace varlo::ui::detail {
namespace {

constexpr std::string_view kBodyMark = "__body__";

// Searching resumes past each inserted text, so a replacement that itself contains `from` is not
// replaced again.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The document with "__lang__" and "__head__" filled in; "__body__" left.
std::string withHead(const DocumentParts& parts) {
  // The head is joined by single blanks, as "<title>T</title> p1 p2 tail"; with no head parts it
  // is the title element, a blank and the tail.
  std::string head = "<title>";
  head += parts.title;
  head += "</title>";
  if (parts.head != nullptr) {
    for (const std::string& part : *parts.head) {
      head += ' ';
      head += part;
    }
  }
  head += ' ';
  head += parts.headTail;
  std::string doc(parts.shell);
  replaceAll(doc, "__lang__", parts.language);
  replaceAll(doc, "__head__", head);
  return doc;
}

}  // namespace

std::string FillDocument(const DocumentParts& parts, std::string_view body) {
  std::string doc = withHead(parts);
  replaceAll(doc, kBodyMark, body);
  return doc;
}

// One shell: what it was made from, and the template cut at each body mark
// (the cuts replaceAll would fill, left to right). `lead` and `state` are
// Trim's output and state after the first cut.
struct PageShells::Shell {
  std::string shell;
  std::string language;
  std::string title;
  std::vector<std::string> head;
  std::string headTail;
  std::string lead;
  Trimmer state;
  std::vector<std::string> rest;

  bool madeFrom(const DocumentParts& parts) const {
    // A null head list compares like an empty one, so both match the same shell.
    static const std::vector<std::string> none;
    return title == parts.title && shell == parts.shell && language == parts.language &&
           headTail == parts.headTail && head == (parts.head != nullptr ? *parts.head : none);
  }
};

std::shared_ptr<const PageShells::Shell> PageShells::find(const DocumentParts& parts) {
  {
    std::lock_guard lock(mu_);
    for (const auto& shell : shells_) {
      if (shell->madeFrom(parts)) return shell;
    }
  }
  auto made = std::make_shared<Shell>();
  made->shell = parts.shell;
  made->language = parts.language;
  made->title = parts.title;
  if (parts.head != nullptr) made->head = *parts.head;
  made->headTail = parts.headTail;
  const std::string doc = withHead(parts);
  std::size_t from = 0;
  std::size_t mark = doc.find(kBodyMark);
  // With no body mark, mark is npos and the whole document becomes the lead; rest stays empty, so
  // Render appends the trimmed lead alone.
  const std::string_view first = std::string_view(doc).substr(0, mark);
  made->state.Feed(first, made->lead);
  while (mark != std::string::npos) {
    // For "A__body__B__body__C" the lead is Trim of "A" and rest gets "B" then "C": one piece
    // after each mark, the last running to the end.
    from = mark + kBodyMark.size();
    mark = doc.find(kBodyMark, from);
    made->rest.emplace_back(std::string_view(doc).substr(from, mark == std::string::npos ? mark : mark - from));
  }
  std::lock_guard lock(mu_);
  // Beyond 64 shells the one made earliest is dropped; a found shell is not moved, so this is the
  // order of making, not of use.
  if (shells_.size() >= kMaxShells) shells_.erase(shells_.begin());
  shells_.push_back(made);
  return made;
}

void PageShells::Render(const DocumentParts& parts, std::string_view body, std::string& out) {
  const std::shared_ptr<const Shell> shell = find(parts);
  std::size_t size = out.size() + shell->lead.size();
  for (const std::string& piece : shell->rest) size += body.size() + piece.size();
  out.reserve(size);
  out += shell->lead;
  // A copy of the state after the lead, so the cached shell is never changed and can serve several
  // renders at once.
  Trimmer trimmer = shell->state;
  for (const std::string& piece : shell->rest) {
    trimmer.Feed(body, out);
    trimmer.Feed(piece, out);
  }
  trimmer.Finish(out);
}

}  // namespace varlo::ui::detail
