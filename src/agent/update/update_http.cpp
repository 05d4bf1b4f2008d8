/*
 * Runs HTTPS GET requests for the update module through libcurl and hands each response's status,
 * header lines and body to an HttpReceiver. httpGet refuses any URL that is not https and sets up
 * one curl handle per request. A Transfer carries the receiver's first error and the cancel and
 * stall flags between the callbacks and the code that reads the result. The status goes to the
 * receiver once: just before the first body bytes, or after the transfer when no body arrived. A
 * failure comes back as an HttpFailure whose flag says whether the receiver produced the error.
 */
#include "agent/update/update_http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/version.hpp"

namespace varlo::agent {

namespace {

// Deleter for the unique_ptr, so the handle is cleaned up on every return path of httpGet.
struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// curl_global_init must run before any handle is created; call_once runs it once even when two
// first requests start together.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback is never sent through a proxy, whatever the environment says.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      list += ",";
      list += value;
      break;
    }
  }
  return list;
}

// State for one request, shared by the three callbacks; it lives on httpGet's stack, so it
// outlives curl_easy_perform.
struct Transfer {
  using Clock = std::chrono::steady_clock;

  CURL* curl = nullptr;
  HttpReceiver* receiver = nullptr;
  const StopSignal* cancel = nullptr;
  bool statusSeen = false;
  std::optional<Error> receiverError;
  // Stall detection: the byte counts last seen and when they last moved.
  std::chrono::milliseconds stallTimeout{0};
  // Starting at -1 makes the first progress call (0 and 0 bytes) count as movement.
  curl_off_t lastDown = -1, lastUp = -1;
  Clock::time_point lastProgress = Clock::now();
  bool stalled = false;
  bool cancelled = false;

  // statusSeen is set before the receiver is asked, so a receiver that refused is not asked again;
  // on refusal its error is kept for httpGet.
  bool deliverStatus() {
    statusSeen = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (auto st = receiver->OnStatus(code); !st) {
      receiverError = st.error();
      return false;
    }
    return true;
  }
};

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The status goes first, so a receiver can refuse a non-200 answer before it stores a byte.
  // Returning 0 makes curl abort, and httpGet then reports the receiver's error.
  if (!t->statusSeen && !t->deliverStatus()) return 0;
  if (auto st = t->receiver->OnBody(std::string_view(data, n)); !st) {
    t->receiverError = st.error();
    return 0;  // anything short of n ends the transfer
  }
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (!line.empty()) t->receiver->OnHeader(line);
  return n;
}

// Called by libcurl while a transfer runs, at least about once a second even
// when nothing moves; a non-zero answer aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel != nullptr && t->cancel->Raised()) {
    t->cancelled = true;
    return 1;
  }
  const auto now = Transfer::Clock::now();
  // A change in either count resets the clock. With a 60 s stall timeout and counts stuck since
  // time 0, the first call at 60 s or later aborts.
  if (downloaded != t->lastDown || uploaded != t->lastUp) {
    t->lastDown = downloaded;
    t->lastUp = uploaded;
    t->lastProgress = now;
  } else if (now - t->lastProgress >= t->stallTimeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::unexpected<Error> statusError(long status) {
  return Fail("server returned status " + std::to_string(status));
}

Status requireHttps(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  bool ok = url.size() > scheme.size();
  for (std::size_t i = 0; ok && i < scheme.size(); ++i) {
    ok = std::tolower(static_cast<unsigned char>(url[i])) == scheme[i];
  }
  if (!ok) return Fail("refusing \"" + std::string(url) + "\": the update server must be reached over https");
  return Ok();
}

std::expected<void, HttpFailure> httpGet(const std::string& url, const HttpOptions& options,
                                         HttpReceiver& receiver) {
  if (auto st = requireHttps(url); !st) return std::unexpected(HttpFailure{false, st.error()});
  globalInit();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{false, Error{"cannot create an HTTP client"}});

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.receiver = &receiver;
  transfer.cancel = options.cancel;
  transfer.stallTimeout = options.stallTimeout;
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string userAgent = "VARLO-Agent/" + std::string(BuildVersion());
  const std::string noProxy = noProxyList();
  const std::string caFile = options.caFile.string();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Redirects are not followed, so a 3xx reaches the receiver as its status and fails the 200
  // check.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!caFile.empty()) {
    // Only the named CA file: neither the built-in bundle nor the CA folder.
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  } else {
    // Where the TLS library has a system store of its own (Windows), use it.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  // Without a positive total timeout the request has no overall limit; only the stall check ends a
  // slow transfer.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  if (options.totalTimeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default; without them neither cancellation nor stall detection would
  // run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  const CURLcode rc = curl_easy_perform(c);
  // Checked first: when a callback refused, curl reports a write error, but the receiver's message
  // says why.
  if (transfer.receiverError) return std::unexpected(HttpFailure{true, *transfer.receiverError});
  if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.cancelled) {
    return std::unexpected(HttpFailure{false, Error{"GET " + url + ": cancelled, the agent is stopping"}});
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) {
    return std::unexpected(HttpFailure{false, Error{"GET " + url + ": no data received for " +
                                                    std::to_string(options.stallTimeout.count()) + " ms"}});
  }
  if (rc != CURLE_OK) {
    std::string why = curl_easy_strerror(rc);
    if (errorText[0] != '\0') why += std::string(" (") + errorText + ")";
    return std::unexpected(HttpFailure{false, Error{"GET " + url + ": " + why}});
  }
  // A response without a body never reached the write callback.
  if (!transfer.statusSeen && !transfer.deliverStatus()) {
    return std::unexpected(HttpFailure{true, *transfer.receiverError});
  }
  return {};
}

Status HttpTextReceiver::OnStatus(long status) {
  if (status != 200) return statusError(status);
  return Ok();
}

Status HttpTextReceiver::OnBody(std::string_view piece) {
  // The check comes before the append, so nothing past the limit is held: with a limit of 4096 and
  // 4000 bytes held, a 200-byte piece fails.
  if (text_.size() + piece.size() > limit_) {
    return Fail("response is larger than " + std::to_string(limit_) + " bytes");
  }
  text_.append(piece);
  return Ok();
}

}  // namespace varlo::agent
