#pragma once
// The update module's HTTPS client: plain GET requests over libcurl, HTTPS
// only, the server certificate verified, no redirects followed, with a connect
// time-out, a stall time-out and cancellation by a stop signal.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/stop_signal.hpp"

namespace varlo::agent {

struct HttpOptions {
  std::filesystem::path caFile;  // empty: the system's root certificates
  std::chrono::milliseconds connectTimeout{30000};
  // The transfer is abandoned when no byte moves for this long (counted from
  // its start, so it should exceed the connect time-out).
  std::chrono::milliseconds stallTimeout{60000};
  const StopSignal* cancel = nullptr;
  // The whole request is abandoned after this long; zero for no such limit.
  std::chrono::milliseconds totalTimeout{0};
};

// Receives one response: the status first (also for an empty body), then the
// body in pieces. An error from either ends the transfer.
class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  [[nodiscard]] virtual Status OnStatus(long status) = 0;
  [[nodiscard]] virtual Status OnBody(std::string_view piece) = 0;
  // Each header line of the response, as "Name: value" without the line
  // break; most receivers need none.
  virtual void OnHeader(std::string_view /*line*/) {}
};

struct HttpFailure {
  bool fromReceiver = false;  // the receiver's own error, passed on unchanged
  Error error;
};

// Refuses any address that is not https (checked before any request).
[[nodiscard]] Status requireHttps(std::string_view url);

// Performs a GET of `url`, feeding `receiver`.
[[nodiscard]] std::expected<void, HttpFailure> httpGet(const std::string& url, const HttpOptions& options,
                                                       HttpReceiver& receiver);

// Collects a whole body of at most `limit` bytes; any status other than 200
// fails with "server returned status %d".
class HttpTextReceiver : public HttpReceiver {
 public:
  explicit HttpTextReceiver(std::size_t limit) : limit_(limit) {}
  Status OnStatus(long status) override;
  Status OnBody(std::string_view piece) override;
  const std::string& text() const { return text_; }

 private:
  std::size_t limit_;
  std::string text_;
};

// "server returned status %d".
[[nodiscard]] std::unexpected<Error> statusError(long status);

}  // namespace varlo::agent
