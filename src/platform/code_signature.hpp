#pragma once
// Checks that a downloaded build was signed by the publisher this deployment
// trusts, before anything stages or runs it.
//
// Two platform forms sit behind this one interface:
// - where the executable format carries no signature of its own, a detached
//   Ed25519 signature over the file's bytes, checked against the deployment's
//   public key;
// - on Windows, the file's embedded Authenticode signature, checked by the
//   system's trust provider, whose signing certificate must name the
//   deployment's signer.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varlo::platform {

struct SignaturePolicy {
  // PEM file holding the Ed25519 public key (detached-signature form).
  std::filesystem::path publicKeyFile;
  // Subject name the signing certificate must carry (Authenticode form).
  std::string signerName;
};

// True where the signature travels beside the file and must be fetched and
// passed to VerifyCodeSignature; false where the file carries its own.
bool CodeSignatureIsDetached();

// Verifies `file`. `detachedSignature` holds the raw detached signature where
// CodeSignatureIsDetached() is true and is ignored otherwise. Any failure
// (no trusted key or signer configured, unreadable file, wrong signature,
// another signer) is an error whose message says why.
[[nodiscard]] Status VerifyCodeSignature(const std::filesystem::path& file, std::string_view detachedSignature,
                                         const SignaturePolicy& policy);

}  // namespace varlo::platform
