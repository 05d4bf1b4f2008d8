#pragma once
// One update test's world: a private folder with the test PKI, the files the
// update server serves, the agent's working directory (storage file and log),
// a stand-in executable the update paths derive from, and the server itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/update/update.hpp"
#include "config/deployment.hpp"
#include "config/log.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "fixtures/update_server/update_server.hpp"
#include "support/immutable_file.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using varlo::testing::ReadFile;
using varlo::testing::WriteFile;

inline const crypto::Cipher& testCipher() {
  static const crypto::Cipher c = *crypto::CreateCipher("update-test", *config::DecodeHex("0e0d0c0b0a090807060504030201"));
  return c;
}

// Bytes that look like a build and pass its self-test: a script that prints
// "test-build-<seed>" and exits 0, followed by random bytes (with zero
// bytes) up to `size`, which the shell never reads.
inline std::string buildBytes(std::size_t size, unsigned seed) {
  std::string out = "#!/bin/sh\necho test-build-" + std::to_string(seed) + "\nexit 0\n";
  std::mt19937 rng(seed);
  const std::size_t head = out.size();
  out.resize(std::max(size, head));
  for (std::size_t i = head; i < out.size(); ++i) out[i] = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
  return out;
}

// Runs `fn` on a thread and waits for it, at most `bound`; a thread that does
// not end within the bound fails the test and ends the test process.
template <class Fn>
auto runBounded(Fn fn, std::chrono::seconds bound = 60s) {
  auto task = std::packaged_task<decltype(fn())()>(std::move(fn));
  auto done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << "did not end within " << bound.count() << " s";
    std::fflush(nullptr);
    std::_Exit(3);
  }
  thread.join();
  return done.get();
}

class UpdateFixture : public ::testing::Test {
 public:  // reachable from the tables of cases
  void SetUp() override {
    pki = varlo::testing::MakeUpdateTestPki(dir / "pki");
    for (const auto& d : {www, work, tmp, bin}) fs::create_directories(d);
    server = std::make_unique<varlo::testing::UpdateServer>(www, pki);
    ASSERT_TRUE(config::InitStorage(work, testCipher()));

    WriteFile(exe, "running build");
    fs::permissions(exe, fs::perms(0750), fs::perm_options::replace);
    options.caFile = pki.ca();
    options.signature.publicKeyFile = pki.signingPublicKey();
    options.tempDir = tmp;
    options.executablePath = exe;
    options.connectTimeout = 10s;
    options.stallTimeout = 20s;
    SetUpdateOptions(options);
  }

  void TearDown() override {
    if (immutableData) varlo::testing::SetImmutable(work / "data", false);
  }

  void applyOptions() { SetUpdateOptions(options); }

  // Makes the storage file one that cannot be replaced; false (and the test
  // should skip) where that cannot be done.
  bool makeStorageUnwritable() {
    immutableData = varlo::testing::SetImmutable(work / "data", true);
    return immutableData;
  }

  std::string pendingVersion() const { return ReadFile(bin / "agent.new.version"); }

  // Publishes `version` and a build signed with `key` (the trusted key when
  // none is given).
  void publish(const std::string& version, const std::string& build, std::optional<fs::path> key = std::nullopt) {
    server->SetFile("varlo-agent.version", version + "\n");
    server->SetFile("varlo-digital.exe", build);
    varlo::testing::SignFile(www / "varlo-digital.exe", key.value_or(pki.signingKey()));
  }

  void recordVersion(const std::string& version) {
    ASSERT_TRUE(config::ChangeStorage([&](config::StorageData& s) {
      s.Version = version;
      return Ok();
    }));
  }

  // The version in the storage file; absent when the file or key is absent.
  std::optional<std::string> versionInFile() const {
    auto text = ReadFile(work / "data");
    if (text.empty()) return std::nullopt;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("version") || json["version"].is_null()) return std::nullopt;
    return json["version"].get<std::string>();
  }

  std::string logs() const { return ReadFile(work / "logs"); }
  // Log lines without their date and time.
  std::vector<std::string> logMessages() const {
    std::vector<std::string> out;
    std::istringstream in(logs());
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(": ");
      out.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return out;
  }

  // Requests the server has seen for `path` so far.
  int requestsFor(const std::string& path) {
    EXPECT_TRUE(server->Barrier());
    int n = 0;
    for (const auto& line : server->Lines()) n += line.rfind("request GET " + path + " ", 0) == 0;
    return n;
  }

  varlo::testing::TempDir dir;
  varlo::testing::UpdateTestPki pki;
  fs::path www = dir / "www";
  fs::path work = dir / "work";
  fs::path tmp = dir / "tmp";
  fs::path bin = dir / "bin";
  fs::path exe = bin / "agent";
  fs::path pending = bin / "agent.new";
  fs::path downloadFile = tmp / kDownloadFileName;
  UpdateOptions options;
  std::unique_ptr<varlo::testing::UpdateServer> server;
  bool immutableData = false;
};

}  // namespace varlo::agent::testing
