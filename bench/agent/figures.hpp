#pragma once
// The benchmark's parts; each prints its section of the report (Markdown)
// on standard output and its progress on standard error.
#include "bed.hpp"

namespace varlo::bench {

// The RPC round trip of "sql.many" and the small calls, against their
// floors; the agent runs with one instance.
void RpcFigures(Bed& bed);
// Resident memory, threads, idle CPU and start-up with each instance count.
void InstanceFigures(Bed& bed, const std::vector<int>& counts, int idleSeconds);
// Time until every instance is online and the start's CPU, each instance
// count started `repeats` times; the first count is the floor.
void StartFigures(Bed& bed, const std::vector<int>& counts, int repeats);
// Mixed valid and malformed requests, resident memory sampled as it goes;
// the agent runs with one instance.
void Soak(Bed& bed, long requests, unsigned seed);

// The bare responder's process: answers every request on `subject` with the
// bytes of `replyFile` until its standard input closes.
int Respond(const std::string& url, const std::filesystem::path& certDir, const std::string& subject,
            const std::filesystem::path& replyFile);

// A request on `nc`; the reply's payload, or throws when none came.
std::string Request(natsConnection* nc, const std::string& subject, const std::string& payload, int timeoutMs = 30000);

}  // namespace varlo::bench
