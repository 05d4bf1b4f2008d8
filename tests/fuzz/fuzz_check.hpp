#pragma once
// A property check for fuzz targets: a failure prints what broke and aborts,
// which libFuzzer reports as a finding and keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, detail)                                                                   \
  do {                                                                                                   \
    if (!(condition)) {                                                                                  \
      const std::string fuzzDetail_ = (detail);                                                          \
      std::fprintf(stderr, "property failed: %s\n  at %s:%d\n  %s\n", #condition, __FILE__, __LINE__,  \
                   fuzzDetail_.c_str());                                                                 \
      std::abort();                                                                                      \
    }                                                                                                    \
  } while (false)

inline std::string_view FuzzText(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
