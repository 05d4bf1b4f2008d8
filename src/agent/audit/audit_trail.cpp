/*
 * Keeps the audit trail as a hash chain in one file per UTC day: each record gets the next
 * sequence number and the previous line's hash before it is appended and synced. Add only queues a
 * record for a writer thread that takes the queue in batches, while AddDurable writes the queue
 * plus its own record at once and returns after the sync. Open recovers the chain's end from the
 * disk, writes the start record durably, then starts the writer and a purge. queueMu_ guards the
 * queue and flags, chainMu_ the chain and open file, stateMu_ retention and the last failure, and
 * purgeMu_ purges.
 */
#include "agent/audit/audit_trail.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "agent/audit/password_mask.hpp"
#include "platform/files.hpp"

namespace varlo::agent::audit {

namespace {

constexpr auto kHeadInterval = std::chrono::seconds(1);
// While the trail is over its size limit, a purge is started at most once a minute rather than
// after every batch.
constexpr auto kSizeCheckInterval = std::chrono::seconds(60);
// A queue this long wakes the writer before its timer.
constexpr std::size_t kWakeBatch = 512;

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// seq and hash must be present; file and line are read only when present.
Result<TrailHead> ReadTrailHead(const std::filesystem::path& folder) {
  std::ifstream in(folder / kHeadFileName, std::ios::binary);
  if (!in) return Fail("no head file");
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("seq") || !j["seq"].is_number_unsigned() ||
      !j.contains("hash") || !j["hash"].is_string()) {
    return Fail("head file is not readable");
  }
  TrailHead head;
  head.seq = j["seq"].get<std::uint64_t>();
  head.hash = j["hash"].get<std::string>();
  if (j.contains("file") && j["file"].is_string()) head.file = j["file"].get<std::string>();
  if (j.contains("line") && j["line"].is_number_unsigned()) head.line = j["line"].get<std::uint64_t>();
  return head;
}

AuditTrail::AuditTrail(TrailOptions options) : options_(std::move(options)), retention_(options_.retention) {}

AuditTrail::~AuditTrail() { Close(); }

Result<std::unique_ptr<AuditTrail>> AuditTrail::Open(TrailOptions options) {
  if (auto st = CheckRetention(options.retention); !st) return Wrap("failed to open the audit trail", st.error());
  std::unique_ptr<AuditTrail> trail(new AuditTrail(std::move(options)));
  // Recovery runs before anything is written, so the start record chains onto the last whole line
  // on the disk.
  if (auto st = trail->recover(); !st) return Wrap("failed to open the audit trail", st.error());
  AuditRecord start;
  start.event = event::kAgentStart;
  start.detail = trail->options_.startDetail;
  // On the disk, with what recovery found, before the agent does anything.
  if (auto written = trail->AddDurable(std::move(start)); !written) {
    return Wrap("failed to open the audit trail", written.error());
  }
  // The thread keeps a raw pointer to the trail; the destructor's Close joins it before the trail
  // is freed.
  trail->writer_ = std::jthread([t = trail.get()](std::stop_token stop) { t->writerLoop(stop); });
  // Run after the writer starts, because a purge that removes files queues its record with Add for
  // the writer.
  trail->PurgeNow();
  return trail;
}

std::chrono::system_clock::time_point AuditTrail::now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

// Sets the chain's starting point from the files: the genesis hash when there are none, else the
// hash and sequence of the last whole line. It queues an agent.stopped record when the last run
// did not end with agent.stop or damage was found.
Status AuditTrail::recover() {
  if (auto st = platform::MakePrivateFolder(options_.folder); !st) return st;
  lastHash_ = kGenesisHash;
  const auto files = ListDayFiles(options_.folder);
  for (const auto& f : files) totalBytes_ += f.bytes;
  if (files.empty()) return Ok();

  std::vector<std::string> notes;
  const DayFileInfo& newest = files.back();
  auto read = ReadLines(newest.path);
  if (!read) return std::unexpected(read.error());
  if (read->cutShort) {
    // A record whose writing a crash interrupted: the chain goes on from
    // the last whole one, and the loss is itself recorded.
    const std::string partial = read->lines.back();
    read->lines.pop_back();
    std::error_code ec;
    // The partial line is taken as the file's last bytes: a 5000-byte file ending in a 120-byte
    // partial line is cut to 4880 bytes, and totalBytes_ drops by the same.
    std::filesystem::resize_file(newest.path, newest.bytes - partial.size(), ec);
    if (ec) return Fail("cut the partial record of " + newest.path.string() + ": " + ec.message());
    totalBytes_ -= partial.size();
    notes.push_back("a partly written record of " + plural(partial.size(), "byte", "bytes") + " at the end of " +
                    newest.path.filename().string() + " (line " + std::to_string(read->lines.size() + 1) +
                    ") was dropped; its SHA-256 was " + LineHash(partial));
  }
  currentDay_ = newest.day;
  currentLines_ = read->lines.size();

  // The chain's end: the newest whole line of the newest file that has one.
  std::string lastLine;
  if (!read->lines.empty()) {
    lastLine = read->lines.back();
  } else {
    // When the last file has no whole line, the files before it are tried from the end back;
    // unreadable ones are skipped.
    for (auto it = files.rbegin() + 1; it != files.rend() && lastLine.empty(); ++it) {
      auto older = ReadLines(it->path);
      if (older && !older->lines.empty()) lastLine = older->lines.back();
    }
  }
  if (lastLine.empty()) return Ok();
  // Hashed whether or not it parses, since the next record must chain to the exact bytes on the
  // disk.
  lastHash_ = LineHash(lastLine);
  auto last = ParseRecordLine(lastLine);
  if (last) {
    lastSeq_ = last->seq;
  } else {
    // A last line that is not a record: the sequence goes on after the
    // newest record that is.
    for (auto it = read->lines.rbegin(); it != read->lines.rend(); ++it) {
      if (auto r = ParseRecordLine(*it)) {
        // Each line after the last record counts as one: seq 40 with two unparsable lines after it
        // gives lastSeq_ 42.
        lastSeq_ = r->seq + static_cast<std::uint64_t>(it - read->lines.rbegin());
        break;
      }
    }
    notes.push_back("the last line of the trail is not a record");
  }
  const bool clean = last && last->event == event::kAgentStop;

  // Statements that had started and not ended when the last run stopped.
  std::set<std::uint64_t> open;
  std::map<std::uint64_t, AuditRecord> started;
  // Only the last file's lines are scanned. An end record with startedSeq closes its start, and
  // agent.start or agent.stop clears all earlier ones.
  for (const auto& line : read->lines) {
    auto r = ParseRecordLine(line);
    if (!r) continue;
    if (r->event == event::kStarted) {
      open.insert(r->seq);
      started[r->seq] = *r;
    } else if (r->startedSeq) {
      open.erase(*r->startedSeq);
    } else if (r->event == event::kAgentStart || r->event == event::kAgentStop) {
      open.clear();  // a run began or ended in order since
    }
  }
  for (const auto seq : open) {
    const AuditRecord& r = started[seq];
    notes.push_back(r.method + " of " + r.partyID + " had started (record " + std::to_string(seq) + " at " +
                    UtcTimeText(r.time) + ") without an end");
  }
  // A head ahead of the files means lines were lost from the end; a head that cannot be read is
  // ignored.
  if (auto head = ReadTrailHead(options_.folder); head && head->seq > lastSeq_) {
    notes.push_back("the trail ends at record " + std::to_string(lastSeq_) + " but had reached record " +
                    std::to_string(head->seq) + ": records are missing at its end");
  }
  // A clean stop with no notes adds nothing. A clean stop with notes is reported as damage, and an
  // unclean one with its last record's number and time.
  if (!clean || !notes.empty()) {
    AuditRecord stopped;
    stopped.event = event::kAgentStopped;
    std::string detail = clean ? "the trail was found damaged"
                               : "the agent had stopped without closing the trail (its last record, " +
                                     std::to_string(lastSeq_) + ", was made " +
                                     (last ? UtcTimeText(last->time) : std::string("at an unknown time")) + ")";
    for (const auto& note : notes) detail += "; " + note;
    stopped.detail = std::move(detail);
    Add(std::move(stopped));  // written with the start record, below
  }
  return Ok();
}

void AuditTrail::Add(AuditRecord record) {
  // A default time point means unset, and the trail stamps it with now().
  if (record.time == std::chrono::system_clock::time_point{}) record.time = now();
  bool wake = false;
  {
    std::lock_guard lock(queueMu_);
    // After Close, a record is dropped without a trace.
    if (closed_) return;
    queue_.push_back(std::move(record));
    // The writer commits on its own clock; it is woken early only by a
    // large batch, so that a call's record costs its caller no wake-up.
    wake = queue_.size() == kWakeBatch;
  }
  // The test is equality, not >=, so one wake-up is sent as the queue reaches the batch size, not
  // one for every record after it.
  if (wake) queueCv_.notify_one();
}

// writing_ counts batches taken but not finished, so Flush does not return while the writer holds
// records that have already left the queue.
std::deque<AuditRecord> AuditTrail::takeQueued() {
  std::deque<AuditRecord> batch;
  std::lock_guard lock(queueMu_);
  batch.swap(queue_);
  ++writing_;
  return batch;
}

void AuditTrail::batchDone() {
  {
    std::lock_guard lock(queueMu_);
    --writing_;
  }
  doneCv_.notify_all();
}

// Holding chainMu_ keeps the writer from putting a batch between the queued records and this one.
// This record is written last, so the returned lastSeq_ is its own number.
Result<std::uint64_t> AuditTrail::AddDurable(AuditRecord record) {
  if (record.time == std::chrono::system_clock::time_point{}) record.time = now();
  std::vector<std::shared_ptr<platform::DurableAppender>> touched;
  std::uint64_t seq = 0;
  Status st;
  {
    std::lock_guard chain(chainMu_);
    // What was queued before goes first, in the same write.
    std::deque<AuditRecord> batch;
    {
      std::lock_guard lock(queueMu_);
      if (closed_) return Fail("failed to write the audit trail: it is closed");
      batch.swap(queue_);
      ++writing_;
    }
    batch.push_back(std::move(record));
    st = writeChained(batch, touched);
    seq = lastSeq_;
  }
  // The sync runs outside chainMu_, so others can chain records while this call waits for the
  // disk.
  if (st) st = syncAll(touched);
  noteFailure(st);
  batchDone();
  if (!st) return Wrap("failed to write the audit trail", st.error());
  return seq;
}

// Chains the records in order into one chunk per file. A chunk is appended when the file changes
// and at the end, so a batch costs one append per file it touches.
Status AuditTrail::writeChained(std::deque<AuditRecord>& records,
                                std::vector<std::shared_ptr<platform::DurableAppender>>& touched) {
  // What the chain was before the chunk: a chunk that could not be written
  // is taken back, so that the next record chains to the last one written.
  std::string chunk;
  std::uint64_t seqBefore = lastSeq_;
  std::string hashBefore = lastHash_;
  std::uint64_t linesBefore = currentLines_;
  // After each chunk succeeds, the snapshot moves forward, so a failure takes back only the failed
  // chunk; chunks already appended keep their numbers.
  auto writeChunk = [&]() -> Status {
    if (!chunk.empty()) {
      auto st = current_->Append(chunk);
      if (!st) {
        lastSeq_ = seqBefore;
        lastHash_ = hashBefore;
        currentLines_ = linesBefore;
        return st;
      }
      totalBytes_ += chunk.size();
      chunk.clear();
    }
    seqBefore = lastSeq_;
    hashBefore = lastHash_;
    linesBefore = currentLines_;
    return Ok();
  };
  for (auto& record : records) {
    // max keeps the day from going back: a record stamped before midnight but written after it
    // goes into the current day's file.
    const Day day = std::max(UtcDayOf(record.time), currentDay_);
    // A file is opened on the first write after Open, since recovery opens none, and whenever the
    // day changes; the old day's chunk is appended first.
    if (!current_ || day != currentDay_) {
      if (auto st = writeChunk(); !st) return st;
      if (day != currentDay_) {
        currentDay_ = day;
        currentLines_ = 0;
        linesBefore = 0;
        std::lock_guard lock(queueMu_);
        purgeWanted_ = true;  // a new day: older ones may have run out
      }
      auto opened = platform::DurableAppender::Open(DayFile(options_.folder, currentDay_));
      if (!opened) return std::unexpected(opened.error());
      current_ = std::move(*opened);
      // Every file written goes into touched so that the caller syncs each one; the else branch
      // adds an already open file once per call.
      touched.push_back(current_);
    } else if (touched.empty() || touched.back() != current_) {
      touched.push_back(current_);
    }
    // The one place every text passes on its way to the disk.
    if (!record.text.empty()) record.text = MaskPasswords(record.text);
    if (!record.detail.empty()) record.detail = MaskPasswords(record.detail);
    // Numbering and chaining come after masking, so the hash covers the masked line exactly as
    // written.
    record.seq = lastSeq_ + 1;
    record.prev = lastHash_;
    std::string line = RecordLine(record);
    lastHash_ = LineHash(line);
    lastSeq_ = record.seq;
    ++currentLines_;
    chunk += line;
    chunk += '\n';
  }
  return writeChunk();
}

Status AuditTrail::syncAll(const std::vector<std::shared_ptr<platform::DurableAppender>>& touched) {
  for (const auto& file : touched) {
    if (auto st = file->Sync(); !st) return st;
  }
  return Ok();
}

void AuditTrail::noteFailure(const Status& st) {
  std::lock_guard lock(stateMu_);
  // A success clears the message, so it reflects only the latest write.
  lastFailure_ = st ? std::string() : st.error().message;
}

std::string AuditTrail::lastFailure() const {
  std::lock_guard lock(stateMu_);
  return lastFailure_;
}

void AuditTrail::writeHead() {
  TrailHead head;
  {
    std::lock_guard chain(chainMu_);
    if (lastSeq_ == 0) return;
    head.seq = lastSeq_;
    head.hash = lastHash_;
    head.file = DayFile(options_.folder, currentDay_).filename().string();
    head.line = currentLines_;
  }
  // The snapshot is taken under chainMu_ and written outside it. A failure to write the head is
  // ignored.
  nlohmann::ordered_json j;
  j["seq"] = head.seq;
  j["hash"] = head.hash;
  j["file"] = head.file;
  j["line"] = head.line;
  // Written only after the records it names are on the disk.
  (void)platform::ReplaceFileContents(options_.folder / kHeadFileName, j.dump() + "\n");
}

// In each round the writer waits, takes the whole queue, writes and syncs it, then updates the
// head and purges when asked or over the size limit. It leaves only when a stop is requested and
// the queue is empty.
void AuditTrail::writerLoop(std::stop_token stop) {
  for (;;) {
    bool purge = false;
    {
      std::unique_lock lock(queueMu_);
      // Woken by a large batch, a flush, a purge or the stop; otherwise
      // every quarter of the flush interval, so that a record is on the
      // disk well within it.
      queueCv_.wait_for(lock, stop, options_.flushInterval / 4,
                        [&] { return queue_.size() >= kWakeBatch || flushWanted_ || purgeWanted_; });
      flushWanted_ = false;
      purge = purgeWanted_;
      purgeWanted_ = false;
    }
    // Taken even when the queue is empty, so each round ends in batchDone and wakes any Flush
    // callers.
    std::deque<AuditRecord> batch = takeQueued();
    if (!batch.empty()) {
      std::vector<std::shared_ptr<platform::DurableAppender>> touched;
      Status st;
      bool oversize = false;
      {
        std::lock_guard chain(chainMu_);
        st = writeChained(batch, touched);
        const auto steady = std::chrono::steady_clock::now();
        // With 1024 MB the limit is 1073741824 bytes.
        if (totalBytes_ > retention().megabytes * 1024 * 1024 && steady >= nextSizeCheck_) {
          nextSizeCheck_ = steady + kSizeCheckInterval;
          oversize = true;
        }
      }
      if (st) st = syncAll(touched);
      noteFailure(st);
      purge = purge || oversize;
    }
    batchDone();
    const auto steady = std::chrono::steady_clock::now();
    if (!batch.empty() && steady - lastHead_ >= kHeadInterval) {
      writeHead();
      lastHead_ = steady;
    }
    if (purge) PurgeNow();
    // Stopping only with an empty queue lets agent.stop and everything queued before Close reach
    // the disk.
    if (stop.stop_requested()) {
      std::lock_guard lock(queueMu_);
      if (queue_.empty()) break;
    }
  }
  writeHead();
}

// Wakes the writer and waits until the queue is empty and no batch is being written, or until the
// writer has stopped, so Flush cannot hang after Close.
void AuditTrail::Flush() {
  {
    std::unique_lock lock(queueMu_);
    flushWanted_ = true;
    queueCv_.notify_all();
    doneCv_.wait(lock, [&] { return (queue_.empty() && writing_ == 0) || stopped_; });
  }
}

void AuditTrail::SetRetention(const Retention& retention) {
  {
    std::lock_guard lock(stateMu_);
    retention_ = retention;
  }
  {
    std::lock_guard lock(queueMu_);
    purgeWanted_ = true;
  }
  queueCv_.notify_all();
}

Retention AuditTrail::retention() const {
  std::lock_guard lock(stateMu_);
  return retention_;
}

// PlanPurge picks the day files to remove. They are removed in its order, stopping at the first
// that cannot be removed, and a purge record gives the day range, the bytes, the plan's reason and
// any failure.
void AuditTrail::PurgeNow() {
  std::lock_guard purging(purgeMu_);
  const auto files = ListDayFiles(options_.folder);
  const PurgePlan plan = PlanPurge(files, UtcDayOf(now()), retention());
  if (plan.remove.empty()) return;
  std::vector<std::string> removed;
  std::uintmax_t bytes = 0;
  std::string failure;
  for (const auto& f : plan.remove) {
    std::error_code ec;
    if (!std::filesystem::remove(f.path, ec) || ec) {
      failure = "could not remove " + f.path.filename().string() + ": " + (ec ? ec.message() : "gone");
      break;
    }
    removed.push_back(DayText(f.day));
    bytes += f.bytes;
  }
  if (removed.empty() && failure.empty()) return;
  {
    std::lock_guard chain(chainMu_);
    totalBytes_ -= std::min(totalBytes_, bytes);
  }
  AuditRecord purge;
  purge.event = event::kPurge;
  purge.detail = "removed " + plural(removed.size(), "day", "days") + " (" +
                 (removed.empty() ? std::string("none")
                                  : removed.front() + (removed.size() > 1 ? " to " + removed.back() : "")) +
                 ", " + plural(bytes, "byte", "bytes") + "): " + plan.reason;
  if (!failure.empty()) purge.detail += "; " + failure;
  // The oldest record kept carries the hash of the last one removed: the
  // purge names it, so that a check can tell this cut from a removal.
  for (const auto& f : ListDayFiles(options_.folder)) {
    auto lines = ReadLines(f.path);
    if (!lines || lines->lines.empty()) continue;
    if (auto first = ParseRecordLine(lines->lines.front())) purge.anchor = first->prev;
    break;
  }
  Add(std::move(purge));
}

void AuditTrail::Close() {
  {
    std::lock_guard lock(queueMu_);
    if (closed_) return;
  }
  AuditRecord stop;
  stop.event = event::kAgentStop;
  // Queued before closed_ is set, because Add drops records once it is.
  Add(std::move(stop));
  {
    std::lock_guard lock(queueMu_);
    closed_ = true;
  }
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
  {
    std::lock_guard lock(queueMu_);
    stopped_ = true;
  }
  // stopped_ releases any Flush still waiting after the writer has gone.
  doneCv_.notify_all();
}

}  // namespace varlo::agent::audit
