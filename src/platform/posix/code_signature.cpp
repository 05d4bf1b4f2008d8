// Detached Ed25519 signatures over the whole file, checked with OpenSSL.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/code_signature.hpp"

namespace varlo::platform {

namespace {

// An Ed25519 signature is always 64 bytes, so any other length is refused before the key or the
// file is read.
constexpr std::size_t kEd25519SignatureSize = 64;

// Deleters that let unique_ptr free the OpenSSL objects on every return path, including the early
// failures.
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// The first queued OpenSSL error as text (and the queue cleared), or `fallback`.
std::string opensslError(const char* fallback) {
  // ERR_get_error takes the oldest queued error; clearing the rest keeps leftovers from being
  // reported by a later, unrelated call.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<std::unique_ptr<EVP_PKEY, PkeyFree>> loadPublicKey(const std::filesystem::path& file) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "r"));
  if (!bio) return Fail("cannot read signing key " + file.string() + ": " + opensslError("open failed"));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Fail("signing key " + file.string() + " is not a PEM public key: " + opensslError("no key"));
  // A PEM key of another type loads without error, so the type is checked here; verification below
  // relies on Ed25519's one-shot form.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return Fail("signing key " + file.string() + " is not an Ed25519 key");
  }
  return key;
}

Result<std::vector<unsigned char>> readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("cannot read " + file.string());
  // Read in large blocks: a build is a few hundred megabytes, and the
  // signature covers all of it at once.
  std::vector<unsigned char> bytes;
  std::error_code ec;
  // Reserving the size avoids repeated reallocation of a large buffer; if the size cannot be read
  // the loop still works, only with growth.
  if (const auto size = std::filesystem::file_size(file, ec); !ec) bytes.reserve(size);
  std::vector<char> block(1 << 20);
  // The last read stops at end of file with a short gcount, which is still appended before the
  // loop ends; afterwards only bad(), not eof or fail, counts as an error.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    bytes.insert(bytes.end(), block.data(), block.data() + in.gcount());
  }
  if (in.bad()) return Fail("cannot read " + file.string());
  return bytes;
}

}  // namespace

// True here: the signature is handed over separately from the file rather than held inside it.
bool CodeSignatureIsDetached() { return true; }

Status VerifyCodeSignature(const std::filesystem::path& file, std::string_view detachedSignature,
                           const SignaturePolicy& policy) {
  if (policy.publicKeyFile.empty()) return Fail("no update signing key is configured");
  if (detachedSignature.size() != kEd25519SignatureSize) {
    return Fail("signature has " + std::to_string(detachedSignature.size()) + " bytes, expected " +
                std::to_string(kEd25519SignatureSize));
  }
  auto key = loadPublicKey(policy.publicKeyFile);
  if (!key) return std::unexpected(key.error());
  auto data = readAll(file);
  if (!data) return std::unexpected(data.error());

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is given because Ed25519 hashes internally, so the context is set up with the key
  // alone.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1) {
    return Fail("cannot start signature check: " + opensslError("init failed"));
  }
  // Ed25519 signs the message itself, so the whole file goes in one call.
  const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(detachedSignature.data()),
                                  detachedSignature.size(), data->data(), data->size());
  // Clears anything a failed check queued, so it cannot surface in a later opensslError; any
  // result other than 1 counts as a mismatch.
  ERR_clear_error();
  if (rc != 1) return Fail("signature does not match " + file.filename().string());
  return Ok();
}

}  // namespace varlo::platform
