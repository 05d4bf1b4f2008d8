/*
 * Encrypts and decrypts stored secret fields and supplies the base64 codec they travel in.
 * CreateCipher fills the 32-byte key once with scrypt. Cipher::Encode pads the text to whole
 * blocks, encrypts it with runCbc and base64-encodes the result. Cipher::Decode reverses those
 * steps and strips the padding. runCbc turns off OpenSSL's own padding, so this file adds and
 * removes all padding itself.
 */
#include "crypto/cipher.hpp"

#include <openssl/evp.h>

#include <memory>

namespace varlo::crypto {

namespace {

// The AES block size in bytes; it is also the IV length and the unit the padding fills up to.
constexpr std::size_t kBlock = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-CBC over whole blocks with the zero IV; padding is the caller's.
Result<std::string> runCbc(const std::array<std::uint8_t, 32>& key, std::string_view input, bool encrypt) {
  // The unique_ptr frees the context on every early return below.
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const std::uint8_t iv[kBlock] = {};
  // With padding switched off, EVP_CipherFinal_ex fails on input that is not a whole number of
  // blocks, so a bad length ends as an error.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return Fail("crypto/aes: cannot set up the block cipher");
  }
  // The buffer holds the input plus one block, the most that EVP_CipherUpdate and
  // EVP_CipherFinal_ex can write together. With padding off, the output is exactly the input
  // length.
  std::string out(input.size() + kBlock, '\0');
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
    return Fail("crypto/aes: block cipher failed");
  }
  // Shrinks the buffer to the bytes both calls actually wrote.
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. Every other byte, '=' included, gives -1; Base64Decode handles '='
// before it calls this.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Every started group of three bytes becomes four symbols; for example, 5 bytes give (7 / 3) * 4
  // = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, which are read as four 6-bit indices, the highest first.
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. One byte 0x4D gives v = 0x4D0000, which emits 'T' and 'Q' and
  // then "==". Two left-over bytes give three symbols and a single '='.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  auto illegal = [](std::size_t at) { return Fail("illegal base64 data at input byte " + std::to_string(at)); };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t i = 0;
  // Returns the next byte that is not a line break, as a value from 0 to 255, and records its
  // offset in `at`. Returns -2 once the text is used up.
  auto next = [&](std::size_t& at) -> int {  // next significant byte, -2 at the end
    while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) ++i;
    if (i == text.size()) return -2;
    at = i;
    return static_cast<unsigned char>(text[i++]);
  };
  while (true) {
    unsigned v = 0;
    int got = 0;
    std::size_t at = i;
    for (; got < 4; ++got) {
      const int c = next(at);
      if (c == -2) {
        // The input ended on a quantum boundary, so decoding is done; empty text yields empty
        // output.
        if (got == 0) return out;
        // A quantum cut short without padding is reported at the end offset.
        return illegal(text.size());
      }
      if (c == '=') {
        // Padding may only close a quantum after two or three symbols.
        if (got < 2) return illegal(at);
        // '=' after two symbols must be followed by a second '='.
        if (got == 2) {
          std::size_t at2 = at;
          const int c2 = next(at2);
          if (c2 == -2) return illegal(text.size());
          if (c2 != '=') return illegal(at2);
        }
        // Only line breaks may follow the padding; the first other byte is reported.
        std::size_t rest = at;
        if (next(rest) != -2) return illegal(rest);
        // Leaves `got` at 2 or 3 for the partial quantum below.
        break;
      }
      const int d = base64Value(static_cast<char>(c));
      if (d < 0) return illegal(at);
      v = (v << 6) | static_cast<unsigned>(d);
    }
    if (got == 4) {
      out += static_cast<char>(v >> 16);
      out += static_cast<char>((v >> 8) & 0xFF);
      out += static_cast<char>(v & 0xFF);
      continue;
    }
    // Two symbols hold 12 bits, and the top 8 form one byte. Three symbols hold 18 bits, which
    // give two bytes. The low bits left over are dropped.
    if (got == 2) {
      out += static_cast<char>(v >> 4);
    } else {  // three symbols
      out += static_cast<char>(v >> 10);
      out += static_cast<char>((v >> 2) & 0xFF);
    }
    return out;
  }
}

// The scrypt cost values N = 16384, r = 8, p = 1 and the 64 MiB memory limit are part of the key.
// Changing any of them derives another key, and stored text encoded before would no longer decode.
Result<Cipher> CreateCipher(std::string_view secret, std::span<const std::uint8_t> salt) {
  if (secret.empty()) return Fail("secret cannot be empty");
  Cipher cipher;
  if (EVP_PBE_scrypt(secret.data(), secret.size(), salt.data(), salt.size(), 16384, 8, 1, 64ull * 1024 * 1024,
                     cipher.key.data(), cipher.key.size()) != 1) {
    return Fail("scrypt: key derivation failed");
  }
  return cipher;
}

Result<std::string> Cipher::Encode(std::string_view plain) const {
  // `pad` is always between 1 and 16. A 5-byte text gets 11 bytes of value 11, and a 16-byte text
  // gets a whole extra block of 16s.
  const std::size_t pad = kBlock - plain.size() % kBlock;
  std::string padded(plain);
  padded.append(pad, static_cast<char>(pad));
  auto sealed = runCbc(key, padded, true);
  if (!sealed) return std::unexpected(sealed.error());
  return Base64Encode({reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()});
}

Result<std::string> Cipher::Decode(std::string_view token) const {
  auto bytes = Base64Decode(token);
  if (!bytes) return std::unexpected(bytes.error());
  // Checking here gives a clearer message than the cipher failure runCbc would report.
  if (bytes->size() % kBlock != 0) return Fail("ciphertext is not a multiple of the block size");
  auto plain = runCbc(key, *bytes, false);
  if (!plain) return std::unexpected(plain.error());
  if (plain->empty()) return Fail("plaintext is empty");
  // The last byte gives the padding length; it may exceed neither the text nor one block.
  const auto p = static_cast<unsigned char>(plain->back());
  if (p > plain->size() || p > kBlock) return Fail("invalid padding");
  plain->resize(plain->size() - p);
  return plain;
}

}  // namespace varlo::crypto
