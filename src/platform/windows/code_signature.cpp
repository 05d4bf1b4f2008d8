// Authenticode: the system's trust provider checks the file's embedded
// signature and certificate chain (revocation included); the leaf signing
// certificate must then carry the signer name the deployment trusts.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <string>

#include "platform/code_signature.hpp"
#include "platform/windows/win_error.hpp"

namespace varlo::platform {

namespace {

// Converts UTF-8 to UTF-16 in two calls: the first asks for the length, the second converts. A
// failed length query (n ≤ 0) gives an empty string.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The same two-call pattern in the other direction, UTF-16 to UTF-8.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

// Holds the trust provider's state from a verification until it is closed.
class TrustCheck {
 public:
  // `path_` is a member so that the pointer stored in `fileInfo_` stays valid; `data_` points into
  // `fileInfo_`, which is why copying is deleted.
  explicit TrustCheck(const std::filesystem::path& file) : path_(file.wstring()) {
    fileInfo_.cbStruct = sizeof(fileInfo_);
    fileInfo_.pcwszFilePath = path_.c_str();
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &fileInfo_;
    // VERIFY keeps the provider state in hWVTStateData, which SignerName reads; the destructor
    // releases it with a CLOSE action.
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    // Revocation is checked for every certificate in the chain except the root.
    data_.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  }
  ~TrustCheck() {
    if (verified_) {
      data_.dwStateAction = WTD_STATEACTION_CLOSE;
      GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
      WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    }
  }
  TrustCheck(const TrustCheck&) = delete;
  TrustCheck& operator=(const TrustCheck&) = delete;

  LONG Verify() {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG rc = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data_);
    verified_ = true;  // the state must be closed whatever the outcome
    return rc;
  }

  // Simple display name of the leaf signing certificate; empty when unknown.
  std::wstring SignerName() const {
    // Valid only after Verify has filled the state data; otherwise the provider lookup returns
    // null and the name is empty.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (provider == nullptr) return {};
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr) return {};
    CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0);
    if (cert == nullptr || cert->pCert == nullptr) return {};
    // The first call returns the length including the terminating zero; a value of 1 or less means
    // an empty name.
    const DWORD n = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (n <= 1) return {};
    std::wstring name(n, L'\0');
    CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
    name.resize(n - 1);  // drop the terminating zero
    return name;
  }

 private:
  std::wstring path_;
  WINTRUST_FILE_INFO fileInfo_{};
  WINTRUST_DATA data_{};
  bool verified_ = false;
};

}  // namespace

// Windows signatures are embedded in the file, so the detached signature argument is ignored.
bool CodeSignatureIsDetached() { return false; }

Status VerifyCodeSignature(const std::filesystem::path& file, std::string_view /*detachedSignature*/,
                           const SignaturePolicy& policy) {
  // Fails before any check when no signer is configured, so a signature from any signer is never
  // accepted.
  if (policy.signerName.empty()) return Fail("no update signer is configured");
  TrustCheck check(file);
  const LONG rc = check.Verify();
  if (rc != ERROR_SUCCESS) {
    return Fail("signature of " + file.filename().string() + " is not trusted: " +
                ErrorText(static_cast<DWORD>(rc)));
  }
  const std::wstring signer = check.SignerName();
  // Exact comparison of the leaf certificate's display name; an unreadable name is empty and never
  // matches a configured one.
  if (signer != widen(policy.signerName)) {
    return Fail("signed by \"" + narrow(signer) + "\", expected \"" + policy.signerName + "\"");
  }
  return Ok();
}

}  // namespace varlo::platform
