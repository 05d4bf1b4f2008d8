#pragma once
// Trim as a stream, for texts that arrive in pieces or share a fixed part.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varlo::ui {

// The state of Trim's compaction between two pieces of a text. Feeding the
// pieces of a text in order and then calling Finish appends exactly Trim of
// their concatenation, whatever the seams cut through (a comment, a white-
// space run, a line start). A Trimmer is a plain value: a copy taken after a
// fixed leading part continues from that point, so the leading part's output
// and state can be computed once and reused for every text that starts with
// it. Equal states continue every text in the same way.
class Trimmer {
 public:
  // Appends to `out` what the text so far decides, and holds the rest.
  void Feed(std::string_view text, std::string& out);
  // Appends what is still held; the Trimmer then starts a new text.
  void Finish(std::string& out);

  bool operator==(const Trimmer&) const = default;

 private:
  enum class Line : unsigned char { Indent, Slash, Comment, Code };
  struct CommentState {
    bool inside = false;
    std::size_t matched = 0;
    std::string held;
    bool operator==(const CommentState&) const = default;
    bool idle() const { return !inside && matched == 0; }
  };

  bool atRest() const;
  void putBlock(char c, std::string& out);
  void putHtml(char c, std::string& out);
  void putLines(char c, std::string& out);
  void putBreaks(char c, std::string& out);
  void putSpaces(char c, std::string& out);
  void flushSpaces(std::string& out);
  void releaseLine(std::string& out);
  void passOnLine(char c, std::string& out);

  CommentState block_;  // "/*" ... "*/"
  CommentState html_;   // "<!--" ... "-->"
  Line line_ = Line::Indent;
  std::string lineHeld_;
  std::string spaceRun_;
};

// A fixed text fed through Trimmers many times, such as a script's constant
// body: the output and the state after it are kept for the state it was last
// fed from, and feeding it again from an equal state copies them instead of
// compacting the text again. Shared between threads.
class TrimmedPiece {
 public:
  // `text` must outlive the piece.
  explicit TrimmedPiece(std::string_view text) : text_(text) {}
  // Same as trimmer.Feed(text, out).
  void Feed(Trimmer& trimmer, std::string& out) const;

 private:
  std::string_view text_;
  mutable std::mutex mu_;
  mutable std::optional<Trimmer> before_;
  mutable Trimmer after_;
  mutable std::string output_;
};

}  // namespace varlo::ui
