// A bounded campaign of mixed requests against the agent with one instance:
// valid calls of every method the central server makes (but the two that
// restart or update the agent) and malformed or mutated payloads, from a
// seeded generator, with the agent's resident memory sampled as it goes.
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "figures.hpp"

namespace varlo::bench {

namespace {

struct Method {
  std::string subject;
  std::string payload;  // a valid argument list
};

std::vector<Method> methods(const Bed& bed) {
  const std::string p = "rpc.bench-1.";
  return {
      {"rpc." + bed.HashOf("bench-1") + ".ping", "[]"},
      {p + "sql.one", R"(["SELECT 1 AS one"])"},
      {p + "sql.many", std::string("[").append(nlohmann::json(RowsQuery(1)).dump()).append("]")},
      {p + "sql.many", std::string("[").append(nlohmann::json(RowsQuery(1000)).dump()).append("]")},
      {p + "sql.exec", R"(["UPDATE bench_rows SET active = 1"])"},
      {p + "company.settings", R"(["X1_2024"])"},
      {p + "companies.list", "[]"},
      {p + "endpoint.status", "[]"},
      {p + "endpoint.logs", "[]"},
      {"endpoint.discover", "[]"},
  };
}

// A malformed or mutated payload of one of several kinds.
std::string badPayload(std::mt19937& rng, const std::string& valid) {
  std::uniform_int_distribution<int> kind(0, 7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  switch (kind(rng)) {
    case 0: {  // random bytes
      const int n = std::uniform_int_distribution<int>(0, 200)(rng);
      for (int i = 0; i < n; ++i) out += static_cast<char>(byte(rng));
      return out;
    }
    case 1:  // truncated
      return valid.substr(0, std::uniform_int_distribution<std::size_t>(0, valid.size() - 1)(rng));
    case 2: {  // bytes flipped, inserted or removed
      out = valid;
      const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int e = 0; e < edits && !out.empty(); ++e) {
        const auto at = std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(rng);
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
          case 0: out[at] = static_cast<char>(byte(rng)); break;
          case 1: out.insert(at, 1, static_cast<char>(byte(rng))); break;
          default: out.erase(at, 1); break;
        }
      }
      return out;
    }
    case 3: {  // wrong shapes
      static const char* const shapes[] = {"{}", "{\"a\":1}", "42", "\"text\"", "null", "true", "[1,2,3]", "[null]",
                                           "[{\"x\":[1,{\"y\":null}]}]", "[[\"SELECT 1\"]]", "[1e309]", "[\"\\ud800\"]"};
      return shapes[std::uniform_int_distribution<int>(0, 11)(rng)];
    }
    case 4: {  // deep nesting
      const int depth = std::uniform_int_distribution<int>(10, 400)(rng);
      return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    }
    case 5:  // a long text argument
      return "[\"" + std::string(static_cast<std::size_t>(std::uniform_int_distribution<int>(1000, 20000)(rng)), 'x') + "\"]";
    case 6:  // an unknown query
      return "[\"SELECT " + std::to_string(rng()) + "\"]";
    default:  // invalid UTF-8 inside a string
      return "[\"SELECT \xff\xfe\xc3\x28 1\"]";
  }
}

}  // namespace

void Soak(Bed& bed, long requests, unsigned seed) {
  bed.WriteInstances(1);
  (void)bed.StartAgent(1);
  const int pid = bed.agentPid();
  natsConnection* central = bed.Connect();
  const auto all = methods(bed);
  std::mt19937 rng(seed);

  // Replies to the requests sent without waiting are counted, not awaited:
  // a payload that does not decode gets no reply.
  std::atomic<long> replies{0};
  natsInbox* inboxName = nullptr;
  natsInbox_Create(&inboxName);
  const std::string inbox = reinterpret_cast<const char*>(inboxName);
  natsInbox_Destroy(inboxName);
  natsSubscription* repliesSub = nullptr;
  natsConnection_Subscribe(
      &repliesSub, central, inbox.c_str(),
      [](natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        ++*static_cast<std::atomic<long>*>(closure);
        natsMsg_Destroy(msg);
      },
      &replies);
  natsSubscription_SetPendingLimits(repliesSub, -1, -1);
  natsConnection_Flush(central);

  struct Sample {
    long sent;
    double rssMb;
    double seconds;
  };
  std::vector<Sample> samples{{0, ProcStatus(pid, "VmRSS") / 1024.0, 0}};
  const long sampleEvery = std::max(1L, requests / 20);
  long sent = 0, valid = 0, bad = 0, waited = 0;
  const auto t0 = Clock::now();
  std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
  std::bernoulli_distribution malformed(0.6);
  while (sent < requests) {
    // A round: requests published without waiting, then one valid request
    // per method waited for, so the agent has worked through the round
    // (each subscription answers in order) before the next one.
    for (int i = 0; i < 60 && sent < requests; ++i, ++sent) {
      const auto& m = all[pick(rng)];
      std::string payload = m.payload;
      if (malformed(rng)) {
        payload = badPayload(rng, m.payload);
        ++bad;
      } else {
        ++valid;
      }
      natsConnection_PublishRequest(central, m.subject.c_str(), inbox.c_str(), payload.data(),
                                    static_cast<int>(payload.size()));
    }
    for (const auto& m : all) {
      if (sent >= requests) break;
      (void)Request(central, m.subject, m.payload, 60000);
      ++sent;
      ++valid;
      ++waited;
    }
    if (sent / sampleEvery != samples.back().sent / sampleEvery || sent >= requests) {
      samples.push_back({sent, ProcStatus(pid, "VmRSS") / 1024.0,
                         std::chrono::duration<double>(Clock::now() - t0).count()});
      std::fprintf(stderr, "soak: %ld requests, rss %.1f MB\n", sent, samples.back().rssMb);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // The agent is still alive and answers.
  (void)Request(central, all.front().subject, all.front().payload);
  natsSubscription_Destroy(repliesSub);
  natsConnection_Destroy(central);

  std::puts("## 6. Soak\n");
  std::printf("%ld requests (seed %u) against the agent with one instance, as fast as it answers: %.0f requests/s\n"
              "over %.0f s. %ld valid calls of ping, sql.one, sql.many (1 and 1,000 rows), sql.exec,\n"
              "company.settings, companies.list, endpoint.status, endpoint.logs and endpoint.discover (not\n"
              "endpoint.restart and endpoint.update, which restart or update the agent), and %ld malformed or\n"
              "mutated payloads (random bytes, truncated, bytes flipped/inserted/removed, wrong shapes, nesting\n"
              "up to 400 deep, 20 KB texts, unknown queries, invalid UTF-8). Rounds of 60 requests sent without\n"
              "waiting, then one waited-for valid call per method. Replies received: %ld (a payload that does not\n"
              "decode as an argument list gets none).\n\n",
              requests, seed, static_cast<double>(requests) / seconds, seconds, valid, bad, replies.load() + waited);
  std::puts("| requests | seconds | RSS MB | change since the previous sample MB |");
  std::puts("|---|---|---|---|");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::printf("| %ld | %.0f | %.1f | %s |\n", samples[i].sent, samples[i].seconds, samples[i].rssMb,
                i == 0 ? "" : fmt::format("{:+.2f}", samples[i].rssMb - samples[i - 1].rssMb).c_str());
  }
  // Growth after warm-up: from the sample at a quarter of the run to the end.
  const auto& warm = samples[samples.size() / 4];
  const auto& last = samples.back();
  const double per100k = last.sent > warm.sent ? (last.rssMb - warm.rssMb) / static_cast<double>(last.sent - warm.sent) * 100000 : 0;
  std::printf("\nGrowth after warm-up (from %ld to %ld requests): %.2f MB per 100,000 requests; peak RSS (VmHWM) %.1f MB.\n\n",
              warm.sent, last.sent, per100k, ProcStatus(pid, "VmHWM") / 1024.0);
  std::fflush(stdout);
  bed.StopAgent();
}

}  // namespace varlo::bench
