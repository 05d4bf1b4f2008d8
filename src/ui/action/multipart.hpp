#pragma once
// A small, bounded reader of multipart/form-data bodies: the boundary from
// the Content-Type, then parts with a Content-Disposition naming the field
// and, for files, the file name. Only field values are kept; file parts are
// passed over.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varlo::ui {

struct MultipartForm {
  // Field values by name, in the order the parts came.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::size_t files = 0;  // file parts passed over
};

inline constexpr std::size_t kMaxMultipartParts = 10000;
inline constexpr std::size_t kMaxPartHeaderBytes = 16384;

// What reading one body took: the bytes its searches passed over (a byte
// passed by two searches counts twice). Tests use it to check that the work
// grows with the body and not with its square.
struct MultipartWork {
  std::size_t scanned = 0;
};

// Reads a body whose field values together hold at most `maxValueBytes`.
// With `work`, adds to it what the reading took.
[[nodiscard]] Result<MultipartForm> ParseMultipartForm(std::string_view contentType, std::string_view body,
                                                       std::size_t maxValueBytes, MultipartWork* work = nullptr);

// The value of a parameter of a header value ("form-data; name=\"a\""),
// matched case-insensitively; quoted values are unquoted. Empty when absent.
std::string HeaderParam(std::string_view headerValue, std::string_view param);

}  // namespace varlo::ui
