// What starting instances costs the agent: the time until every instance
// announced itself online, and the agent's CPU time for the whole start,
// each beside the agent started with no instance (its floor) in the same run.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "figures.hpp"

namespace varlo::bench {

namespace {

struct Spread {
  double min, median, max;
};

Spread spreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

void StartFigures(Bed& bed, const std::vector<int>& counts, int repeats) {
  struct Row {
    int count;
    Spread onlineMs, cpuMs;
  };
  std::vector<Row> rows;
  for (const int count : counts) {
    bed.WriteInstances(count);
    std::vector<double> online, cpu;
    for (int run = 0; run < repeats; ++run) {
      (void)bed.StartAgent(count);
      online.push_back(bed.onlineSeconds() * 1000);
      // The work that follows an announcement (the update data) is part of
      // the start; an idle agent uses no CPU, so a short wait takes it all.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      cpu.push_back(ProcCpuSeconds(bed.agentPid()) * 1000);
      bed.StopAgent();
    }
    rows.push_back({count, spreadOf(online), spreadOf(cpu)});
    std::fprintf(stderr, "%d instances: online after %.0f ms (median), start CPU %.0f ms (median)\n", count,
                 rows.back().onlineMs.median, rows.back().cpuMs.median);
  }
  std::puts("## 3a. Start: every instance online, and the start's CPU\n");
  std::printf("The agent started as a service (as in section 3) %d times with each instance count. Online: from the\n"
              "process's start (10 ms ticks) until the last instance announced \"endpoint.online\". CPU: the\n"
              "process's user and system time 2 s later (10 ms ticks), the whole start with the first update data\n"
              "of every instance. The row with no instance is the floor: the console, the key derivation, the\n"
              "update check. Min / median / max of the runs.\n\n",
              repeats);
  std::puts("| instances | online ms | start CPU ms | CPU ms per instance above the floor |");
  std::puts("|---|---|---|---|");
  const double floorCpu = rows.empty() ? 0 : rows.front().cpuMs.median;
  for (const auto& r : rows) {
    const std::string perInstance =
        r.count > 0 && r.count != rows.front().count ? fmt::format("{:.2f}", (r.cpuMs.median - floorCpu) / (r.count - rows.front().count)) : "—";
    std::printf("| %d | %.0f / %.0f / %.0f | %.0f / %.0f / %.0f | %s |\n", r.count, r.onlineMs.min, r.onlineMs.median,
                r.onlineMs.max, r.cpuMs.min, r.cpuMs.median, r.cpuMs.max, perInstance.c_str());
  }
  std::puts("");
  std::fflush(stdout);
}

}  // namespace varlo::bench
