// Trim: five compaction steps run as a chain of streaming stages, so the text
// is read once and each stage sees exactly what the previous one would have
// produced on its own. No stage looks back more than a few characters; an
// unterminated comment is held until the end and then passed on unchanged.
//
// Most of a page is plain markup that no stage changes: while every stage is
// at rest, a stretch of such pieces (see plainPiece) is copied to the output
// in one piece instead of travelling through the chain one character at a
// time.
#include "ui/element/elements.hpp"

namespace varlo::ui {

namespace {

// Step 5: runs of four or more white-space characters become one blank.
class SpaceRuns {
 public:
  explicit SpaceRuns(std::string& out) : out_(out) {}
  void put(char c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      run_ += c;
      return;
    }
    flush();
    out_ += c;
  }
  void end() { flush(); }
  bool idle() const { return run_.empty(); }
  void putPlain(std::string_view text) { out_.append(text); }

 private:
  void flush() {
    if (run_.size() >= 4) {
      out_ += ' ';
    } else {
      out_ += run_;
    }
    run_.clear();
  }
  std::string& out_;
  std::string run_;
};

// Step 4: tabs and line feeds are deleted.
class LineBreaks {
 public:
  explicit LineBreaks(SpaceRuns& next) : next_(next) {}
  void put(char c) {
    if (c != '\t' && c != '\n') next_.put(c);
  }
  void end() { next_.end(); }

 private:
  SpaceRuns& next_;
};

// Step 3: a line whose first characters other than blanks and tabs are "//"
// loses its text; its line break stays.
class LineComments {
 public:
  explicit LineComments(LineBreaks& next) : next_(next) {}
  void put(char c) {
    switch (state_) {
      case State::Indent:
        if (c == ' ' || c == '\t') {
          held_ += c;
        } else if (c == '/') {
          held_ += c;
          state_ = State::Slash;
        } else {
          release();
          passOn(c);
        }
        return;
      case State::Slash:
        if (c == '/') {
          held_.clear();
          state_ = State::Comment;
        } else {
          release();
          passOn(c);
        }
        return;
      case State::Comment:
        if (c == '\n') {
          next_.put(c);
          state_ = State::Indent;
        }
        return;
      case State::Code:
        passOn(c);
        return;
    }
  }
  void end() {
    if (state_ != State::Comment) release();
    next_.end();
  }
  // Inside a line's code nothing is held.
  bool idle() const { return state_ == State::Code; }

 private:
  enum class State { Indent, Slash, Comment, Code };
  void release() {
    for (char h : held_) next_.put(h);
    held_.clear();
  }
  void passOn(char c) {
    next_.put(c);
    state_ = c == '\n' ? State::Indent : State::Code;
  }
  LineBreaks& next_;
  State state_ = State::Indent;
  std::string held_;
};

// Steps 1 and 2: removes every comment from `open` to the nearest following
// `close` (which may not overlap `open`). Without a close the text is kept.
template <class Next>
class Comments {
 public:
  Comments(std::string_view open, std::string_view close, Next& next) : open_(open), close_(close), next_(next) {}
  void put(char c) {
    if (inside_) {
      held_ += c;
      // The close must lie wholly after the open.
      if (held_.size() >= open_.size() + close_.size() && std::string_view(held_).ends_with(close_)) {
        held_.clear();
        inside_ = false;
      }
      return;
    }
    // Match the open marker; none of its later characters equals its first,
    // so a mismatch can only restart a match at the current character.
    if (c == open_[matched_]) {
      if (++matched_ == open_.size()) {
        held_.assign(open_);
        inside_ = true;
        matched_ = 0;
      }
      return;
    }
    for (std::size_t i = 0; i < matched_; ++i) next_.put(open_[i]);
    matched_ = 0;
    if (c == open_[0]) {
      matched_ = 1;
      return;
    }
    next_.put(c);
  }
  bool idle() const { return !inside_ && matched_ == 0; }
  void end() {
    for (std::size_t i = 0; i < matched_; ++i) next_.put(open_[i]);
    for (char h : held_) next_.put(h);
    next_.end();
  }

 private:
  std::string_view open_;
  std::string_view close_;
  Next& next_;
  bool inside_ = false;
  std::size_t matched_ = 0;
  std::string held_;
};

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
// comment); "</" followed by one.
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

std::string Trim(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  SpaceRuns spaces(out);
  LineBreaks breaks(spaces);
  LineComments lines(breaks);
  Comments<LineComments> html("<!--", "-->", lines);
  Comments<Comments<LineComments>> block("/*", "*/", html);
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    if (block.idle() && html.idle() && lines.idle() && spaces.idle()) {
      // Every stage at rest passes plain pieces straight on and stays at
      // rest, so the whole stretch goes to the output as it is.
      std::size_t end = at;
      while (end < size) {
        const std::size_t piece = plainPiece(text, end);
        if (piece == 0) break;
        end += piece;
      }
      if (end > at) {
        spaces.putPlain(text.substr(at, end - at));
        at = end;
        continue;
      }
    }
    block.put(text[at]);
    ++at;
  }
  block.end();
  return out;
}

}  // namespace varlo::ui

