// ui_bench_ws_driver: load on the live channel. Each of N connections (one
// thread each) first GETs "/" for its session cookie, opens "/__ws" with a
// matching Origin, then sends call messages back to back, each waiting for
// its "response", for a fixed time. Prints calls/s and the latency
// percentiles as one line of key=value pairs.
//
// Usage: ui_bench_ws_driver --port P --messages FILE [--conns N] [--seconds S] [--once OUT]
//   FILE: call messages, one a line, "__RID__" where the rid goes; connection
//   i starts at line i and cycles through all of them.
//   --once OUT: one call of the first message with the rid "__RID__", its
//   response written to OUT (to precompute the floor's answer).
// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string port;
  std::string messagesFile;
  int conns = 16;
  double seconds = 8;
  std::string onceOut;
};

struct Tally {
  std::vector<double> latencyUs;
  long errors = 0;  // failed connections, or answers that carry an error notification
  long busy = 0;    // answers "Server busy"
};

std::string replaceRid(const std::string& text, const std::string& rid) {
  std::string out = text;
  if (const std::size_t at = out.find("__RID__"); at != std::string::npos) out.replace(at, 7, rid);
  return out;
}

// The session cookie the server sets on a page GET; empty when none.
std::string sessionCookie(net::io_context& ioc, const Options& opt) {
  tcp::resolver resolver(ioc);
  beast::tcp_stream stream(ioc);
  stream.connect(resolver.resolve("127.0.0.1", opt.port));
  http::request<http::empty_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + opt.port);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  const auto cookie = res.find(http::field::set_cookie);
  if (cookie == res.end()) return {};
  const std::string value(cookie->value());
  return value.substr(0, value.find(';'));
}

void runConnection(const Options& opt, const std::vector<std::string>& messages, int index, Clock::time_point end,
                   Tally& tally) {
  try {
    net::io_context ioc;
    const std::string cookie = sessionCookie(ioc, opt);
    tcp::resolver resolver(ioc);
    websocket::stream<tcp::socket> ws(ioc);
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", opt.port));
    const std::string host = "127.0.0.1:" + opt.port;
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::origin, "http://" + host);
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
    }));
    ws.handshake(host, "/__ws");
    ws.text(true);
    beast::flat_buffer buffer;
    const bool once = !opt.onceOut.empty();
    for (long n = 0; once ? n < 1 : Clock::now() < end; ++n) {
      const std::string& templ = messages[static_cast<std::size_t>(index + n) % messages.size()];
      const std::string rid = once ? "__RID__" : std::to_string(index) + "-" + std::to_string(n);
      const std::string message = replaceRid(templ, rid);
      const auto start = Clock::now();
      ws.write(net::buffer(message));
      std::string answer;
      for (;;) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        answer = beast::buffers_to_string(buffer.data());
        if (answer.find("\"type\":\"response\"") != std::string::npos) break;
        if (answer.find("\"type\":\"ping\"") != std::string::npos) ws.write(net::buffer(std::string(R"({"type":"pong"})")));
      }
      tally.latencyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (answer.find("Server busy") != std::string::npos) {
        ++tally.busy;
      } else if (answer.find("\"variant\":\"error\"") != std::string::npos) {
        ++tally.errors;
      }
      if (once) {
        std::ofstream(opt.onceOut, std::ios::binary) << answer;
      }
    }
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "connection %d: %s\n", index, e.what());
    ++tally.errors;
  }
}

bool parse(int argc, char** argv, Options& opt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--port") opt.port = value;
    else if (key == "--messages") opt.messagesFile = value;
    else if (key == "--conns") opt.conns = std::atoi(value);
    else if (key == "--seconds") opt.seconds = std::atof(value);
    else if (key == "--once") opt.onceOut = value;
    else return false;
  }
  return argc % 2 == 1 && !opt.port.empty() && !opt.messagesFile.empty() && opt.conns > 0 && opt.seconds > 0 &&
         opt.seconds <= 60;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
  return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: ui_bench_ws_driver --port P --messages FILE [--conns N] [--seconds S<=60] [--once OUT]\n");
    return 2;
  }
  std::vector<std::string> messages;
  std::ifstream in(opt.messagesFile);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) messages.push_back(line);
  }
  if (messages.empty()) {
    std::fprintf(stderr, "no messages in %s\n", opt.messagesFile.c_str());
    return 2;
  }
  if (!opt.onceOut.empty()) opt.conns = 1;
  std::vector<Tally> tallies(static_cast<std::size_t>(opt.conns));
  const auto begin = Clock::now();
  const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < opt.conns; ++i) {
      threads.emplace_back([&, i] { runConnection(opt, messages, i, end, tallies[static_cast<std::size_t>(i)]); });
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  std::vector<double> all;
  long errors = 0;
  long busy = 0;
  for (const Tally& t : tallies) {
    all.insert(all.end(), t.latencyUs.begin(), t.latencyUs.end());
    errors += t.errors;
    busy += t.busy;
  }
  std::sort(all.begin(), all.end());
  std::printf("calls=%zu seconds=%.2f calls_per_s=%.0f p50_us=%.0f p99_us=%.0f errors=%ld busy=%ld\n", all.size(),
              elapsed, static_cast<double>(all.size()) / elapsed, percentile(all, 0.50), percentile(all, 0.99), errors,
              busy);
  return errors > 0 && all.empty() ? 1 : 0;
}
