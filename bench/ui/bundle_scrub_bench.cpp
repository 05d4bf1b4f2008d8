// The support bundle's guard over copied texts on a log of up to 20 MB with
// one secret on every line, next to the earlier scrub (every secret looked
// for on its own, each occurrence replaced in place) as the baseline.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console/bundle/support_bundle.hpp"

namespace {

// Secrets as a configuration with three instances holds them: passwords
// plain and enciphered, the passphrase, the salt and the hash table in hex.
std::vector<std::string> secrets() {
  std::vector<std::string> out = {"Mssql-Pa55word!", "Pohoda-Secret-1", "second-sql-pwd", "Pohoda-Only-3",
                                  "admin", "c2VjcmV0LXBhc3N3b3JkLW9uZQ==", "cG9ob2RhLXNlY3JldC10d28=",
                                  "Passphrase-0015"};
  std::string salt, table;
  for (int i = 0; i < 14; ++i) salt += "ab";
  for (int i = 0; i < 600; ++i) table += "0123456789abcdef"[i % 16], table += "fedcba9876543210"[i % 16];
  out.push_back(salt);
  out.push_back(table);
  return out;
}

// A log of `bytes` bytes, each line naming one of the passwords.
std::string log(std::size_t bytes) {
  const std::vector<std::string> s = secrets();
  std::string text;
  text.reserve(bytes + 200);
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    text += "2026-12-17 15:42:12: instance shop-" + std::to_string(n % 7) + ": login failed for sa with " +
            s[n % 5] + " (attempt " + std::to_string(n) + ")\n";
  }
  return text;
}

void earlierScrub(std::string& text, const std::vector<std::string>& secrets) {
  constexpr std::string_view kRedacted = "(redacted)";
  for (const std::string& secret : secrets) {
    if (secret.size() < 4) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
      text.replace(at, secret.size(), kRedacted);
    }
  }
}

void BM_Scrub(benchmark::State& state) {
  const std::string original = log(static_cast<std::size_t>(state.range(0)) << 20);
  const varlo::console::SecretScrubber scrubber(secrets());
  for (auto _ : state) {
    std::string text = original;
    scrubber.Scrub(text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original.size()));
}
BENCHMARK(BM_Scrub)->Arg(1)->Arg(2)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_ScrubberBuild(benchmark::State& state) {
  const std::vector<std::string> s = secrets();
  for (auto _ : state) benchmark::DoNotOptimize(varlo::console::SecretScrubber(s));
}
BENCHMARK(BM_ScrubberBuild)->Unit(benchmark::kMillisecond);

void BM_EarlierScrub(benchmark::State& state) {
  const std::string original = log(static_cast<std::size_t>(state.range(0)) << 20);
  const std::vector<std::string> s = secrets();
  for (auto _ : state) {
    std::string text = original;
    earlierScrub(text, s);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original.size()));
}
BENCHMARK(BM_EarlierScrub)->Arg(1)->Arg(2)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EarlierScrub)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
