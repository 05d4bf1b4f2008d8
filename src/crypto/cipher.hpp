#pragma once
// The secret-field cipher for stored passwords: a key derived once with
// scrypt, AES-256-CBC with an all-zero IV, PKCS#7-style padding and standard
// base64 for the stored text. The same plain text always gives the same
// stored text, which is what the storage file has always held.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varlo::crypto {

class Cipher {
 public:
  [[nodiscard]] Result<std::string> Encode(std::string_view plain) const;
  [[nodiscard]] Result<std::string> Decode(std::string_view token) const;

 private:
  friend Result<Cipher> CreateCipher(std::string_view secret, std::span<const std::uint8_t> salt);
  std::array<std::uint8_t, 32> key{};
};

// Derives the key from the passphrase and the deployment's 14-byte salt.
[[nodiscard]] Result<Cipher> CreateCipher(std::string_view secret, std::span<const std::uint8_t> salt);

// Standard base64 with padding.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Strict standard base64 with padding; line feeds and carriage returns are
// skipped. The error names the offset of the first bad input byte.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace varlo::crypto
