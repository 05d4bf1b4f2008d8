#include "console/secure_random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace varlo::console {

Result<std::vector<std::uint8_t>> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return Fail(std::string("random source failed: ") + text);
  }
  return bytes;
}

Result<std::string> secureRandomText(std::string_view alphabet, std::size_t length) {
  if (alphabet.empty() || alphabet.size() > 256) return Fail("random text: alphabet must hold 1 to 256 characters");
  // Bytes at or above the largest multiple of the alphabet's size are drawn
  // again, so that every character is equally likely.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    auto bytes = secureRandomBytes(length - out.size() + 8);
    if (!bytes) return std::unexpected(bytes.error());
    for (std::uint8_t b : *bytes) {
      if (b >= limit) continue;
      out.push_back(alphabet[b % alphabet.size()]);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace varlo::console
