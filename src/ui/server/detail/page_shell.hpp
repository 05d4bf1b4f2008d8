#pragma once
// The document around a page's body, compacted once per title.
//
// A page GET answers Trim of the whole document: the shell with "__lang__",
// "__head__" and "__body__" filled in. Everything before the body (the head
// with the client runtime, about 35 KB) is the same for every request of a
// title, so its compacted text and Trim's state after it are kept, and each
// request feeds only its body and the shell's tail through a copy of that
// state. The answer is the same bytes as trimming the whole document.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element/trim.hpp"

namespace varlo::ui::detail {

struct DocumentParts {
  std::string_view shell;             // the document shell with its placeholders
  std::string_view language;          // fills "__lang__"
  std::string_view title;             // the head's "<title>"
  const std::vector<std::string>* head = nullptr;  // the head's parts after the title
  std::string_view headTail;          // the head's last part
};

// The document as the HTTP front builds it before compaction: every
// "__lang__" replaced, then every "__head__" (title element, head parts and
// tail joined by one blank), then every "__body__".
std::string FillDocument(const DocumentParts& parts, std::string_view body);

class PageShells {
 public:
  // Appends Trim(FillDocument(parts, body)) to `out`.
  void Render(const DocumentParts& parts, std::string_view body, std::string& out);

 private:
  struct Shell;
  std::shared_ptr<const Shell> find(const DocumentParts& parts);

  static constexpr std::size_t kMaxShells = 64;
  std::mutex mu_;
  std::vector<std::shared_ptr<const Shell>> shells_;  // most recently made last
};

}  // namespace varlo::ui::detail
