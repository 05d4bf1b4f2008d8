// What each running instance costs the agent at rest: resident memory,
// threads, CPU time while idle and the time to start.
#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "figures.hpp"

namespace varlo::bench {

// Each count gets a fresh agent process: write the instances, start, wait 3 s, sample CPU over the
// idle span, read /proc, stop. The rows therefore never share a process.
void InstanceFigures(Bed& bed, const std::vector<int>& counts, int idleSeconds) {
  struct Row {
    int count;
    double rssMb, peakMb, cpuPercent, startMs;
    long threads;
  };
  std::vector<Row> rows;
  for (const int count : counts) {
    bed.WriteInstances(count);
    const double start = bed.StartAgent(count);
    // Start-up work (the console's first page, the update check) settles first.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int pid = bed.agentPid();
    const double cpu0 = ProcCpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    // CPU seconds over wall seconds gives a share of one core: 0.06 s over 60 s is 0.1 %.
    const double cpu = ProcCpuSeconds(pid) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // VmRSS and VmHWM are in kB, so dividing by 1024 gives MB; start is converted to ms.
    rows.push_back({count, ProcStatus(pid, "VmRSS") / 1024.0, ProcStatus(pid, "VmHWM") / 1024.0, cpu / wall * 100,
                    start * 1000, ProcStatus(pid, "Threads")});
    std::fprintf(stderr, "%d instances: rss %.1f MB, threads %ld, idle cpu %.3f %%, start %.0f ms\n", count,
                 rows.back().rssMb, rows.back().threads, rows.back().cpuPercent, rows.back().startMs);
    bed.StopAgent();
  }
  // The key derivation, timed once by the Bed, is subtracted from every start-up in the last
  // column.
  const double kd = bed.KeyDerivationSeconds() * 1000;
  std::puts("## 3. Per-instance cost\n");
  std::printf("The agent installed and started as a service under the stand-in service manager, with 0, 1, 20 and\n"
              "100 running instances (one TDS test server, one nats-server). Resident memory (VmRSS) and threads are\n"
              "read after %d s idle; VmHWM is the peak resident memory since start. Idle CPU: the process's user and\n"
              "system time over %d s with no request, as a share of one core. Start-up: from the process's start\n"
              "(its start time in /proc, 10 ms ticks) to the log line \"Agent running. Waiting for stop signal...\"\n"
              "(the log polled every 2 ms); the key derivation (scrypt of the storage passphrase, timed on its own in\n"
              "the driver: %.0f ms) is part of it, and the last column leaves it out. The instances are started\n"
              "concurrently after that line; every run waits until all of them announced \"endpoint.online\".\n\n",
              idleSeconds, idleSeconds, kd);
  std::puts("| instances | RSS MB | peak RSS MB | threads | idle CPU % of a core | start-up ms | start-up after key derivation ms |");
  std::puts("|---|---|---|---|---|---|---|");
  for (const auto& r : rows) {
    std::printf("| %d | %.1f | %.1f | %ld | %.3f | %.0f | %.0f |\n", r.count, r.rssMb, r.peakMb, r.threads, r.cpuPercent,
                r.startMs, r.startMs - kd);
  }
  // Growth per instance, against the agent with no instance as the floor.
  std::puts("\nPer further instance (difference to the row before, divided by the instances added):\n");
  std::puts("| from → to | RSS MB per instance | threads per instance |");
  std::puts("|---|---|---|");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // This is the gain per instance added between neighbouring counts: from 20 to 100, n = 80, so
    // 40 MB more RSS reads as 0.5 MB per instance.
    const double n = rows[i].count - rows[i - 1].count;
    std::printf("| %d → %d | %.3f | %.2f |\n", rows[i - 1].count, rows[i].count, (rows[i].rssMb - rows[i - 1].rssMb) / n,
                static_cast<double>(rows[i].threads - rows[i - 1].threads) / n);
  }
  std::puts("");
  // Flushing keeps the report ahead of the progress lines that later parts write to standard
  // error.
  std::fflush(stdout);
}

}  // namespace varlo::bench
