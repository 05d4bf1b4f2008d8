#pragma once
// A small check harness for the Windows test programs, which run under a
// Windows loader (Wine here) where GoogleTest is not available: each check
// prints one "ok" or "FAIL" line and the run ends with "N passed, N failed".
#include <cstdio>
#include <string>
#include <string_view>

namespace varlo::wintest {

class Checks {
 public:
  // Records one check; `detail` says what was seen when it fails.
  bool Expect(bool passed, std::string_view what, const std::string& detail = {}) {
    if (passed) {
      ++passed_;
      std::printf("ok   - %.*s\n", static_cast<int>(what.size()), what.data());
    } else {
      ++failed_;
      std::printf("FAIL - %.*s%s%s\n", static_cast<int>(what.size()), what.data(), detail.empty() ? "" : ": ",
                  detail.c_str());
    }
    std::fflush(stdout);
    return passed;
  }

  bool ExpectEq(const std::string& actual, const std::string& expected, std::string_view what) {
    return Expect(actual == expected, what, "got \"" + actual + "\", expected \"" + expected + "\"");
  }

  void Note(const std::string& text) {
    std::printf("     %s\n", text.c_str());
    std::fflush(stdout);
  }

  int failed() const { return failed_; }

  // Prints the closing line; the process's exit code.
  int Finish() const {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

}  // namespace varlo::wintest
