// The agent's end-to-end benchmark: the agent as a service with its real
// peers in a private network namespace, driven as the central server drives
// it, each figure beside its floor. Prints the report's sections (Markdown).
//
//   agent_bench [--idle-seconds N] [--soak-requests N] [--seed N] [--parts rpc,instances,start,soak]
//               [--counts 0,1,20,100] [--start-repeats 3] [--agent-env "NAME=value ..."] [--agent-wrapper "heaptrack -o FILE"]
//
// --agent-env sets variables for the agent's process (for experiments such
// as MALLOC_ARENA_MAX); the service manager passes its environment on.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "figures.hpp"
#include "support/private_network.hpp"

int main(int argc, char** argv) {
  using namespace varlo::bench;
  if (argc == 6 && std::string(argv[1]) == "respond") return Respond(argv[2], argv[3], argv[4], argv[5]);
  int idleSeconds = 60;
  long soakRequests = 200000;
  unsigned seed = 20261216;
  std::string parts = "rpc,instances,start,soak";
  int startRepeats = 3;
  std::vector<int> counts{0, 1, 20, 100};
  std::string agentEnv;
  std::string agentWrapper;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--idle-seconds") idleSeconds = std::atoi(argv[i + 1]);
    else if (key == "--soak-requests") soakRequests = std::atol(argv[i + 1]);
    else if (key == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (key == "--parts") parts = argv[i + 1];
    else if (key == "--start-repeats") startRepeats = std::atoi(argv[i + 1]);
    else if (key == "--counts") {
      counts.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        counts.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (key == "--agent-env") agentEnv = argv[i + 1];
    else if (key == "--agent-wrapper") agentWrapper = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  // The messaging server's standard port and the console's port are fixed:
  // everything runs in a network namespace of its own.
  if (const auto why = varlo::testing::EnterPrivateNetwork(); !why.empty()) {
    std::fprintf(stderr, "agent_bench needs root for a private network namespace: %s\n", why.c_str());
    return 77;
  }
  try {
    Bed bed;
    bed.SetAgentEnvironment(agentEnv);
    bed.SetAgentWrapper(agentWrapper);
    const auto has = [&](const char* part) { return parts.find(part) != std::string::npos; };
    if (has("rpc")) RpcFigures(bed);
    if (has("instances")) InstanceFigures(bed, counts, idleSeconds);
    if (has("start")) StartFigures(bed, counts, startRepeats);
    if (has("soak")) Soak(bed, soakRequests, seed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent_bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
