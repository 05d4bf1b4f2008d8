#pragma once
// The console's work that waits on a database (the companies of an
// instance, the editor's test, a diagnostics run) runs on threads of its
// own, never on the console's HTTP and call workers, so that a database that
// does not answer leaves every other page and the live channel served.
//
// Bounds: kDatabaseJobThreads jobs run at once (so at most that many of the
// console's own database sessions are open for them), at most
// kDatabaseJobQueue more wait for a thread, and a request for a job whose key
// is already queued or running joins that job instead of adding one. Each
// job's statements end by the console's SQL time limit and are cancelled
// when the console stops.
//
// An action waits for its job at most the answer window. When the job is
// done by then it shows the result; otherwise it shows a placeholder saying
// that the database is being asked, with a button to check again, and the
// result replaces the placeholder when the job ends: pushed to the live
// channel of the session that asked, or picked up by the button.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "ui/action/context.hpp"
#include "ui/action/registry.hpp"

namespace varlo::console {

inline constexpr std::size_t kDatabaseJobThreads = 2;
inline constexpr std::size_t kDatabaseJobQueue = 8;
// How long a finished job's result is kept for its check-again button.
inline constexpr std::chrono::seconds kFinishedJobKept{120};
inline constexpr std::chrono::milliseconds kDefaultAnswerWindow{300};

// What the page says to a request that finds the queue full.
inline constexpr const char* kDatabaseStillWaiting =
    "The database did not answer in time: earlier requests are still waiting on it. Try again shortly.";
// What a job that never ran says when the console stops.
inline constexpr const char* kJobNotRunStopping = "The agent is stopping: the database was not asked.";

// The HTML of a job's result, drawn with the context of whoever shows it
// (the action's, or one bound to the application for a push).
using JobView = std::function<std::string(ui::Context&)>;

struct DatabaseJob {
  // Jobs with the same key are the same work: a request joins one queued
  // or running.
  std::string key;
  // The database work, run on a job thread; returns how to show its result.
  std::function<JobView()> run;
  // The result of a job that cannot run (the queue is full, the console
  // stops): shows `why`.
  std::function<JobView(const std::string& why)> failed;
  // The placeholder's text: what is being asked and what appears when the
  // database answers.
  std::string waiting;
};

// Runs the job (or joins the one of its key) and waits for it at most the
// answer window: the result's HTML when it is done by then, else the
// placeholder's. `done` tells which.
struct JobAnswer {
  bool done = false;
  std::string html;
};
JobAnswer AnswerFromDatabase(ui::Context& ctx, DatabaseJob job);

// The answer window (kDefaultAnswerWindow unless set).
void SetDatabaseAnswerWindow(std::chrono::milliseconds window);

// How long StopDatabaseJobs waits for the running jobs.
inline constexpr std::chrono::milliseconds kDatabaseJobStopBound{2500};

// Stops the jobs: queued ones end with kJobNotRunStopping, running ones have
// their statements cancelled with `reason`; returns once the job threads
// have ended, or after kDatabaseJobStopBound whatever the databases do: a job
// thread still busy then is left behind, named in the log, and takes no
// more jobs. Every action waiting gets its answer and every placeholder its
// result. Requests that come meanwhile or later are answered at once with
// kJobNotRunStopping, until StartDatabaseJobs.
void StopDatabaseJobs(const std::string& reason);
// Takes jobs again after a stop (the threads start with the first job).
void StartDatabaseJobs();
// Waits until no job is queued or running; false when `bound` passed first.
bool WaitDatabaseJobsIdle(std::chrono::milliseconds bound);
// Waits until at least `callers` actions wait within their answer window;
// false when `bound` passed first.
bool WaitDatabaseJobCallers(std::size_t callers, std::chrono::milliseconds bound);
// Job threads alive now.
std::size_t DatabaseJobThreads();

namespace actions {
// The placeholder's "Check again" button.
const ui::Handler& DatabaseJobCheck();
}  // namespace actions

}  // namespace varlo::console
