// Version text, the https rule and the download lock's neighbours: the parts
// of the update check that need no server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/update/update.hpp"
#include "agent/update/update_http.hpp"
#include "agent/update/update_internal.hpp"
#include "config/deployment.hpp"
#include "config/storage.hpp"
#include "crypto/cipher.hpp"
#include "fixtures/update_server/silent_listener.hpp"
#include "support/temp_dir.hpp"

namespace varlo::agent {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Trimming applies to Unicode white space in UTF-8, not just ASCII: no-break, ideographic and em
// spaces and the next-line character are removed at both ends. Inner spaces, zero-width spaces and
// multi-byte letters stay whole.
TEST(UpdateVersionText, WhiteSpaceAroundTheTextIsRemovedAndNothingElse) {
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"1.2.3\n", "1.2.3"},
      {"\r\n\t 1.2.3 \v\f\r\n", "1.2.3"},
      {"1.2 .3", "1.2 .3"},              // inside stays
      {"\xC2\xA0" "2.0\xE3\x80\x80", "2.0"},  // no-break and ideographic spaces
      {"\xE2\x80\x83v1\xC2\x85", "v1"},       // em space, next line
      {"\xE2\x80\x8Bv1", "\xE2\x80\x8Bv1"},   // a zero-width space is not white space
      {"v\xC3\xA9", "v\xC3\xA9"},             // letters outside ASCII stay whole
      {"", ""},
      {" \n\t", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(update_detail::trimVersionText(c.body), c.text) << c.body;
}

TEST(UpdateHttps, OnlyHttpsAddressesAreAccepted) {
  for (const char* url : {"https://updates.example.com", "HTTPS://updates.example.com", "https://127.0.0.1:8443"}) {
    EXPECT_TRUE(requireHttps(url)) << url;
  }
  for (const char* url : {"http://updates.example.com", "ftp://updates.example.com", "file:///tmp/x", "https:/x",
                          "httpss://x", "updates.example.com", "", "https://"}) {
    auto st = requireHttps(url);
    ASSERT_FALSE(st) << url;
    EXPECT_THAT(st.error().message, HasSubstr("must be reached over https"));
  }
}

// The listener would notice any connection; AnyoneConnected staying false shows the scheme is
// refused before connecting.
TEST(UpdateHttps, OtherSchemesAreRefusedBeforeAnyConnection) {
  varlo::testing::TempDir dir;
  UpdateOptions options;
  options.executablePath = dir / "agent";
  // The temporary folder is set here so the download file would land inside `dir`, which the last
  // check relies on.
  options.tempDir = dir.path();
  SetUpdateOptions(options);
  // A writable storage, so that the download gets as far as its request.
  ASSERT_TRUE(config::InitStorage(
      dir.path(), *crypto::CreateCipher("scheme-test", *config::DecodeHex("0102030405060708090a0b0c0d0e"))));
  varlo::testing::SilentListener listener;
  const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());

  auto check = CheckForUpdates(base);
  ASSERT_FALSE(check);
  EXPECT_THAT(check.error().message, HasSubstr("must be reached over https"));
  // The error names the full address checked, the base plus "/varlo-agent.version".
  EXPECT_THAT(check.error().message, HasSubstr(base + "/varlo-agent.version"));

  auto download = DownloadUpdate(base, "2.0");
  ASSERT_FALSE(download);
  EXPECT_THAT(download.error().message, StartsWith("failed to download update: refusing \"" + base));

  EXPECT_FALSE(listener.AnyoneConnected());
  // A refused download leaves neither a staged build nor a downloaded file.
  EXPECT_FALSE(std::filesystem::exists(dir / "agent.new"));
  EXPECT_FALSE(std::filesystem::exists(dir / kDownloadFileName));
}

// The download file is agent_update.exe in the temporary folder, or in the system temporary
// directory when tempDir is empty.
TEST(UpdateOptionsTest, DownloadFileLivesInTheTemporaryFolder) {
  UpdateOptions options;
  options.tempDir = "/some/folder";
  EXPECT_EQ(update_detail::downloadFilePath(options), std::filesystem::path("/some/folder/agent_update.exe"));
  options.tempDir.clear();
  EXPECT_EQ(update_detail::downloadFilePath(options), std::filesystem::temp_directory_path() / "agent_update.exe");
}

}  // namespace
}  // namespace varlo::agent
