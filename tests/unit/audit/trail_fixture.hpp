/*
 * A base fixture for the audit tests. Each test gets an audit folder inside its own temporary
 * directory and a clock that reads the fixture's now_, so a test moves time by assigning now_
 * before opening a trail. Records and Events parse every day file back, oldest first, and Call
 * builds an ok call record.
 */
#pragma once
// A trail in a private folder with a clock the test sets, and helpers to
// read its files back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/audit/audit_trail.hpp"
#include "agent/audit/trail_files.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent::audit {

inline std::chrono::system_clock::time_point At(const char* utc) { return *ParseUtcTimeText(utc); }

class TrailTest : public ::testing::Test {
 protected:
  std::unique_ptr<AuditTrail> OpenTrail(Retention retention = {}) {
    TrailOptions options;
    options.folder = folder();
    options.retention = retention;
    // The clock captures this rather than a copy of the time, so every read sees now_ as it is at
    // that moment.
    options.clock = [this] { return now_; };
    auto trail = AuditTrail::Open(std::move(options));
    EXPECT_TRUE(trail) << (trail ? "" : trail.error().message);
    // On failure the expectation has already reported the error, and nullptr is returned.
    return trail ? std::move(*trail) : nullptr;
  }

  std::filesystem::path folder() const { return dir_.path() / "audit"; }

  // Every record of every day file, oldest first.
  std::vector<AuditRecord> Records() const {
    std::vector<AuditRecord> out;
    for (const auto& f : ListDayFiles(folder())) {
      const auto read = ReadLines(f.path);
      for (const auto& line : read->lines) {
        auto r = ParseRecordLine(line);
        EXPECT_TRUE(r) << line;
        if (r) out.push_back(*r);
      }
    }
    return out;
  }

  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const auto& r : Records()) out.push_back(r.event);
    return out;
  }

  static AuditRecord Call(const std::string& party, const std::string& method, const std::string& text = "") {
    AuditRecord r;
    r.event = "call";
    r.partyID = party;
    r.method = method;
    // The subject has the form rpc.<party>.<method>, which the export test expects in its CSV
    // lines.
    r.subject = "rpc." + party + "." + method;
    r.text = text;
    r.outcome = "ok";
    return r;
  }

  std::chrono::system_clock::time_point now_ = At("2025-03-07T10:00:00.000Z");
  testing::TempDir dir_;
};

}  // namespace varlo::agent::audit
