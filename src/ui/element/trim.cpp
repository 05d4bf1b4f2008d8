// Trim: five compaction steps run as a chain of streaming stages, so the text
// is read once and each stage sees exactly what the previous one would have
// produced on its own. No stage looks back more than a few characters; an
// unterminated comment is held until the end and then passed on unchanged.
// The stages' state lives in a Trimmer, so a text can be fed in pieces.
//
// Most of a page is plain markup that no stage changes: while every stage is
// at rest, a stretch of such pieces (see plainPiece) is copied to the output
// in one piece instead of travelling through the chain one character at a
// time.
#include "ui/element/trim.hpp"

#include "base/ascii_text.hpp"
#include "ui/element/elements.hpp"

namespace varlo::ui {

namespace {

constexpr std::string_view kBlockOpen = "/*";
constexpr std::string_view kBlockClose = "*/";
constexpr std::string_view kHtmlOpen = "<!--";
constexpr std::string_view kHtmlClose = "-->";

// The characters some stage reacts to while at rest: the first characters of
// the comment openers, and white space (line breaks, runs, line starts).
struct Reacting {
  bool table[256] = {};
  constexpr Reacting() {
    for (unsigned char c : {'/', '<', ' ', '\t', '\n', '\f', '\r'}) table[c] = true;
  }
  bool operator()(char c) const { return table[static_cast<unsigned char>(c)]; }
};
constexpr Reacting reacting;

// The length of the piece at `at` that passes every stage at rest unchanged
// and leaves them at rest, or 0: a character no stage reacts to; a single
// blank, "<" or "/" followed by one (not "!" or "*", which could open a
// comment); "</" followed by one. A piece never reaches past the end of
// `text`, so a piece whose next character lies in a later Feed goes through
// the stages instead.
std::size_t plainPiece(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (!reacting(c)) return 1;
  const auto calmAt = [&](std::size_t i) {
    return i < text.size() && !reacting(text[i]) && text[i] != '!' && text[i] != '*';
  };
  if ((c == ' ' || c == '<' || c == '/') && calmAt(at + 1)) return 2;
  if (c == '<' && at + 1 < text.size() && text[at + 1] == '/' && calmAt(at + 2)) return 3;
  return 0;
}

}  // namespace

// Step 5: runs of four or more white-space characters become one blank.
void Trimmer::putSpaces(char c, std::string& out) {
  if (ascii::IsHtmlSpace(c)) {
    spaceRun_ += c;
    return;
  }
  flushSpaces(out);
  out += c;
}

void Trimmer::flushSpaces(std::string& out) {
  if (spaceRun_.size() >= 4) {
    out += ' ';
  } else {
    out += spaceRun_;
  }
  spaceRun_.clear();
}

// Step 4: tabs and line feeds are deleted.
void Trimmer::putBreaks(char c, std::string& out) {
  if (c != '\t' && c != '\n') putSpaces(c, out);
}

// Step 3: a line whose first characters other than blanks and tabs are "//"
// loses its text; its line break stays.
void Trimmer::putLines(char c, std::string& out) {
  switch (line_) {
    case Line::Indent:
      if (c == ' ' || c == '\t') {
        lineHeld_ += c;
      } else if (c == '/') {
        lineHeld_ += c;
        line_ = Line::Slash;
      } else {
        releaseLine(out);
        passOnLine(c, out);
      }
      return;
    case Line::Slash:
      if (c == '/') {
        lineHeld_.clear();
        line_ = Line::Comment;
      } else {
        releaseLine(out);
        passOnLine(c, out);
      }
      return;
    case Line::Comment:
      if (c == '\n') {
        putBreaks(c, out);
        line_ = Line::Indent;
      }
      return;
    case Line::Code:
      passOnLine(c, out);
      return;
  }
}

void Trimmer::releaseLine(std::string& out) {
  for (char h : lineHeld_) putBreaks(h, out);
  lineHeld_.clear();
}

void Trimmer::passOnLine(char c, std::string& out) {
  putBreaks(c, out);
  line_ = c == '\n' ? Line::Indent : Line::Code;
}

// Steps 1 and 2: removes every comment from the open marker to the nearest
// following close marker (which may not overlap the open one). Without a
// close the text is kept. `Next` passes a character on to the next stage.
namespace {

template <class Next>
void putComment(char c, std::string_view open, std::string_view close, auto& state, Next next) {
  if (state.inside) {
    state.held += c;
    // The close must lie wholly after the open.
    if (state.held.size() >= open.size() + close.size() && std::string_view(state.held).ends_with(close)) {
      state.held.clear();
      state.inside = false;
    }
    return;
  }
  // Match the open marker; none of its later characters equals its first,
  // so a mismatch can only restart a match at the current character.
  if (c == open[state.matched]) {
    if (++state.matched == open.size()) {
      state.held.assign(open);
      state.inside = true;
      state.matched = 0;
    }
    return;
  }
  for (std::size_t i = 0; i < state.matched; ++i) next(open[i]);
  state.matched = 0;
  if (c == open[0]) {
    state.matched = 1;
    return;
  }
  next(c);
}

template <class Next>
void endComment(std::string_view open, auto& state, Next next) {
  for (std::size_t i = 0; i < state.matched; ++i) next(open[i]);
  for (char h : state.held) next(h);
  state = {};
}

}  // namespace

void Trimmer::putHtml(char c, std::string& out) {
  putComment(c, kHtmlOpen, kHtmlClose, html_, [&](char n) { putLines(n, out); });
}

void Trimmer::putBlock(char c, std::string& out) {
  putComment(c, kBlockOpen, kBlockClose, block_, [&](char n) { putHtml(n, out); });
}

bool Trimmer::atRest() const { return block_.idle() && html_.idle() && line_ == Line::Code && spaceRun_.empty(); }

void Trimmer::Feed(std::string_view text, std::string& out) {
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    if (atRest()) {
      // Every stage at rest passes plain pieces straight on and stays at
      // rest, so the whole stretch goes to the output as it is.
      std::size_t end = at;
      while (end < size) {
        const std::size_t piece = plainPiece(text, end);
        if (piece == 0) break;
        end += piece;
      }
      if (end > at) {
        out.append(text.substr(at, end - at));
        at = end;
        continue;
      }
    }
    putBlock(text[at], out);
    ++at;
  }
}

void Trimmer::Finish(std::string& out) {
  endComment(kBlockOpen, block_, [&](char n) { putHtml(n, out); });
  endComment(kHtmlOpen, html_, [&](char n) { putLines(n, out); });
  if (line_ != Line::Comment) releaseLine(out);
  lineHeld_.clear();
  line_ = Line::Indent;
  flushSpaces(out);
}

void TrimmedPiece::Feed(Trimmer& trimmer, std::string& out) const {
  std::lock_guard lock(mu_);
  if (!before_ || !(*before_ == trimmer)) {
    before_ = trimmer;
    output_.clear();
    trimmer.Feed(text_, output_);
    after_ = trimmer;
  } else {
    trimmer = after_;
  }
  out += output_;
}

std::string Trim(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Trimmer trimmer;
  trimmer.Feed(text, out);
  trimmer.Finish(out);
  return out;
}

}  // namespace varlo::ui
