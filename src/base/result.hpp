#pragma once
// Error values: every operation of the agent returns its result together with
// an error; nothing throws across the agent's own interfaces.
#include <expected>
#include <string>
#include <utility>

namespace varlo {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// "lower-case step: cause", the one way an error wraps its cause.
inline std::unexpected<Error> Wrap(std::string_view step, const Error& cause) {
  std::string text(step);
  text += ": ";
  text += cause.message;
  return std::unexpected(Error{std::move(text)});
}

inline Status Ok() { return {}; }

}  // namespace varlo
