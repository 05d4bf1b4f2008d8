// The console's database jobs: a queue, a few threads of their own, and the
// placeholders that wait for their results.
#include "console/database_jobs.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agent/sql/local_sql_connection.hpp"
#include "config/log.hpp"
#include "console/console.hpp"
#include "ui/control/button.hpp"
#include "ui/element/elements.hpp"
#include "ui/element/random_string.hpp"
#include "ui/live/live_channel.hpp"
#include "ui/server/app.hpp"

namespace varlo::console {

// What the placeholder's button posts.
struct JobTicket {
  std::string Ticket;
};
constexpr auto BindFields(std::type_identity<JobTicket>) { return ui::Fields(ui::Field("Ticket", &JobTicket::Ticket)); }

namespace {

using Clock = std::chrono::steady_clock;

// Finished jobs kept for their check-again buttons, beyond which the oldest
// go first.
constexpr std::size_t kMostFinishedKept = 32;

// A placeholder shown for a job: where its result goes when the job ends.
struct Waiter {
  ui::App* app = nullptr;
  std::string sid;
  std::string id;  // the placeholder element's id
};

struct Job {
  std::string key;
  std::string ticket;
  std::string waiting;
  std::function<JobView()> run;
  std::function<JobView(const std::string&)> failed;
  // Guarded by Jobs::mu.
  bool done = false;
  JobView view;
  Clock::time_point finishedAt;
  std::vector<Waiter> waiters;
  std::set<std::string> sessions;  // the sessions that asked for it
};

struct Jobs {
  std::mutex mu;
  std::condition_variable cv;  // a job done, queued or ended; the stop
  std::deque<std::shared_ptr<Job>> queue;
  std::map<std::string, std::shared_ptr<Job>> active;    // queued or running, by key
  std::map<std::string, std::shared_ptr<Job>> byTicket;  // active and kept finished ones
  std::deque<std::string> finished;                      // tickets of kept finished jobs, oldest first
  std::vector<std::thread> threads;
  std::uint64_t generation = 0;  // a stop starts a new one; older threads end
  std::uint64_t named = 0;       // job threads started so far, for their names
  std::map<std::string, std::string> busy;  // thread name -> what its job asks (never the key: it may hold a password)
  std::size_t running = 0;
  std::size_t callers = 0;  // actions within their answer window
  bool stopping = false;
};

// Never destroyed: its threads may still wait on it while the process ends.
Jobs& jobs() {
  static Jobs* j = new Jobs();
  return *j;
}

std::atomic<std::int64_t> answerWindowMs{kDefaultAnswerWindow.count()};

void prune(Jobs& j) {
  const auto now = Clock::now();
  while (!j.finished.empty()) {
    auto it = j.byTicket.find(j.finished.front());
    const bool expired = it == j.byTicket.end() || now - it->second->finishedAt > kFinishedJobKept;
    if (!expired && j.finished.size() <= kMostFinishedKept) break;
    if (it != j.byTicket.end()) j.byTicket.erase(it);
    j.finished.pop_front();
  }
}

std::string render(const JobView& view, ui::Context& ctx) {
  try {
    return view(ctx);
  } catch (const std::exception& e) {
    config::Log("Error: console database job:", e.what());
  } catch (...) {
    config::Log("Error: console database job: unknown exception");
  }
  ctx.Error("An error occurred");
  return ui::Div("")("Error");
}

// The job's result into one placeholder of a page, through the live channel
// of the session that asked (nothing when it has none open: the button then
// picks the result up).
void push(const Waiter& waiter, const JobView& view) {
  if (waiter.app == nullptr || waiter.sid.empty()) return;  // nobody's live channel
  ui::Request request;
  request.method = "POST";
  ui::Response response;
  response.discard = true;
  ui::Context ctx;
  ctx.app = waiter.app;
  ctx.request = &request;
  ctx.response = &response;
  ctx.SessionID = waiter.sid;
  std::string html = render(view, ctx);
  for (const std::string& extra : ctx.append) html += extra;
  std::vector<ui::JSPatchOp> ops{ui::SwapPatchOp(ui::SwapOutline, waiter.id, html)};
  ops.insert(ops.end(), ctx.ops.begin(), ctx.ops.end());
  waiter.app->PushToSession(waiter.sid, ops);
}

// Marks the job done with its view and sends the view to its placeholders.
void finish(const std::shared_ptr<Job>& job, JobView view) {
  auto& j = jobs();
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(j.mu);
    job->done = true;
    job->view = view;
    job->finishedAt = Clock::now();
    if (auto it = j.active.find(job->key); it != j.active.end() && it->second == job) j.active.erase(it);
    j.finished.push_back(job->ticket);
    prune(j);
    waiters.swap(job->waiters);
    j.cv.notify_all();
  }
  for (const Waiter& waiter : waiters) push(waiter, view);
}

JobView runGuarded(const Job& job) {
  try {
    return job.run();
  } catch (const std::exception& e) {
    config::Log("Error: console database job:", e.what());
  } catch (...) {
    config::Log("Error: console database job: unknown exception");
  }
  return job.failed("An error occurred");
}

void work(std::uint64_t generation, std::string name) {
  auto& j = jobs();
  std::unique_lock lock(j.mu);
  for (;;) {
    j.cv.wait(lock, [&] { return j.stopping || !j.queue.empty() || j.generation != generation; });
    // A thread of before a stop (left behind while it waited on a database)
    // takes no more work.
    if (j.queue.empty() || j.generation != generation) return;
    auto job = j.queue.front();
    j.queue.pop_front();
    ++j.running;
    j.busy[name] = job->waiting;
    lock.unlock();
    finish(job, runGuarded(*job));
    lock.lock();
    j.busy.erase(name);
    --j.running;
    j.cv.notify_all();
  }
}

std::string placeholder(ui::Context& ctx, const std::string& id, const std::string& ticket,
                        const std::string& waiting) {
  const std::string again = ui::Button()
                                .Size(" px-4 py-2 rounded-lg text-sm")
                                .Class("theme-bg-elevated border theme-border-default theme-text-secondary "
                                       "hover:text-amber-500 inline-flex items-center gap-1")
                                .Click(ctx.Call(actions::DatabaseJobCheck(), JobTicket{ticket}).Replace(ui::Attr{.ID = id}))
                                .Render(ui::I("material-icons text-base")("refresh") + " Check again");
  return ui::Div("database-waiting theme-bg-card border theme-border-subtle rounded-lg p-6 flex flex-wrap items-center "
                 "gap-4",
                 {ui::Attr{.ID = id}})(
      ui::I("material-icons text-amber-500")("hourglass_top"),
      ui::Div("flex-1 min-w-0 text-sm theme-text-secondary")(Text(waiting)), again);
}

// Waits the answer window for the job; `lock` holds Jobs::mu.
JobAnswer await(ui::Context& ctx, std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job) {
  auto& j = jobs();
  ++j.callers;
  j.cv.notify_all();
  j.cv.wait_for(lock, std::chrono::milliseconds(answerWindowMs.load()), [&] { return job->done; });
  --j.callers;
  if (job->done) {
    const JobView view = job->view;
    lock.unlock();
    return {true, render(view, ctx)};
  }
  Waiter waiter{ctx.app, ctx.SessionID, ui::Target().ID};
  job->waiters.push_back(waiter);
  const std::string ticket = job->ticket;
  const std::string waiting = job->waiting;
  lock.unlock();
  return {false, placeholder(ctx, waiter.id, ticket, waiting)};
}

std::string DatabaseJobCheck(ui::Context& ctx) {
  JobTicket posted;
  (void)ctx.Body(posted);
  auto& j = jobs();
  std::unique_lock lock(j.mu);
  prune(j);
  const auto it = j.byTicket.find(posted.Ticket);
  if (it == j.byTicket.end() || !it->second->sessions.contains(ctx.SessionID)) {
    lock.unlock();
    return ui::Div("theme-bg-card border theme-border-subtle rounded-lg p-6 text-sm theme-text-secondary")(
        "This result is no longer kept: open the screen again to ask the database once more.");
  }
  const auto job = it->second;
  return await(ctx, lock, job).html;
}

}  // namespace

JobAnswer AnswerFromDatabase(ui::Context& ctx, DatabaseJob asked) {
  auto& j = jobs();
  std::unique_lock lock(j.mu);
  prune(j);
  const auto refuse = [&](const char* why) {
    lock.unlock();
    return JobAnswer{true, render(asked.failed(why), ctx)};
  };
  if (j.stopping) return refuse(kJobNotRunStopping);
  std::shared_ptr<Job> job;
  if (auto it = j.active.find(asked.key); it != j.active.end()) {
    job = it->second;
  } else {
    if (j.queue.size() >= kDatabaseJobQueue) return refuse(kDatabaseStillWaiting);
    job = std::make_shared<Job>();
    job->key = asked.key;
    job->ticket = ui::RandomString(24);
    job->waiting = std::move(asked.waiting);
    job->run = std::move(asked.run);
    job->failed = std::move(asked.failed);
    j.active[job->key] = job;
    j.byTicket[job->ticket] = job;
    j.queue.push_back(job);
    if (j.threads.size() < kDatabaseJobThreads) {
      j.threads.emplace_back(work, j.generation, "console-job-" + std::to_string(++j.named));
    }
    j.cv.notify_all();
  }
  job->sessions.insert(ctx.SessionID);
  return await(ctx, lock, job);
}

void SetDatabaseAnswerWindow(std::chrono::milliseconds window) { answerWindowMs = window.count(); }

void StopDatabaseJobs(const std::string& reason) {
  const auto until = Clock::now() + kDatabaseJobStopBound;
  auto& j = jobs();
  std::deque<std::shared_ptr<Job>> dropped;
  {
    std::lock_guard lock(j.mu);
    j.stopping = true;
    dropped.swap(j.queue);
    j.cv.notify_all();
  }
  for (const auto& job : dropped) finish(job, job->failed(kJobNotRunStopping));
  // A job may open its connection just after a cancel: cancelled again
  // until every running job has ended, or until the bound. A statement's
  // caller is answered within a grace of its cancel whatever the database
  // does, so the jobs end by then unless stuck elsewhere (a login).
  for (;;) {
    {
      std::lock_guard lock(j.mu);
      if (j.running == 0 || Clock::now() >= until) break;
    }
    agent::CancelLocalStatements(reason, until);
    std::unique_lock lock(j.mu);
    if (j.cv.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(200)),
                        [&] { return j.running == 0; })) {
      break;
    }
  }
  std::vector<std::thread> threads;
  std::map<std::string, std::string> stuck;
  {
    std::lock_guard lock(j.mu);
    threads.swap(j.threads);
    stuck = j.busy;
    // Threads of this generation that are still busy end after their job.
    ++j.generation;
    j.cv.notify_all();
  }
  if (stuck.empty()) {
    for (auto& thread : threads) thread.join();
    return;
  }
  // Never joined without a bound: the busy ones are left to end by
  // themselves (the idle ones end at once all the same).
  for (auto& thread : threads) thread.detach();
  for (const auto& [name, what] : stuck) {
    config::Log("Console database job thread", name, "left behind at the stop, still waiting on the database:", what);
  }
}

void StartDatabaseJobs() {
  auto& j = jobs();
  std::lock_guard lock(j.mu);
  j.stopping = false;
}

bool WaitDatabaseJobsIdle(std::chrono::milliseconds bound) {
  auto& j = jobs();
  std::unique_lock lock(j.mu);
  return j.cv.wait_for(lock, bound, [&] { return j.queue.empty() && j.running == 0; });
}

bool WaitDatabaseJobCallers(std::size_t callers, std::chrono::milliseconds bound) {
  auto& j = jobs();
  std::unique_lock lock(j.mu);
  return j.cv.wait_for(lock, bound, [&] { return j.callers >= callers; });
}

std::size_t DatabaseJobThreads() {
  auto& j = jobs();
  std::lock_guard lock(j.mu);
  return j.threads.size();
}

namespace actions {

const ui::Handler& DatabaseJobCheck() {
  static const ui::Handler handler{"console/agent.DatabaseJobCheck", console::DatabaseJobCheck};
  return handler;
}

}  // namespace actions

}  // namespace varlo::console
