/*
 * Produces random identifiers by drawing bytes from OpenSSL's RAND_bytes, encoding them as
 * URL-safe Base64 and cutting the text to the requested length. The alphabet's "-", "_" and "="
 * are then mapped onto letters. When RAND_bytes fails, the OpenSSL error is printed and a text
 * built from the clock is returned instead.
 */
#include "ui/element/random_string.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace varlo::ui {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64 with the URL-safe alphabet and "=" padding.
std::string encodeBase64Url(const std::vector<unsigned char>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes from the top. Example: a lone byte 0xFF
    // gives 0xFF0000, whose indexes 63 and 48 give "_w" and then "==".
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string RandomString(int length) {
  if (length < 1) length = 20;
  // Enough bytes for `length` characters: 20 gives 15 bytes, which encode to exactly 20
  // characters; 5 gives 4 bytes, which encode to 8 characters and are cut to 5.
  std::vector<unsigned char> bytes(static_cast<std::size_t>((length * 3 + 3) / 4));
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char cause[256];
    ERR_error_string_n(ERR_get_error(), cause, sizeof cause);
    std::fprintf(stderr, "Warning: secure random source failed (%s), using time-based generation\n", cause);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return fmt::format("fallback_{}_{}", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), length);
  }
  std::string text = encodeBase64Url(bytes);
  text.resize(static_cast<std::size_t>(length));
  for (char& c : text) {
    if (c == '=') c = 'X';
    if (c == '-') c = 'Y';
    if (c == '_') c = 'Z';
  }
  return text;
}

}  // namespace varlo::ui
