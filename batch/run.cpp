// The run over a book of loans: rows analysed on several threads, results written in order.
#include "batch/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/print_job.h"
#include "batch/loan_row.h"
#include "platform/print_dest.h"
#include "platform/safe_file.h"

namespace qv::batch {

namespace {

constexpr std::size_t kChunkRows = 512;
// A monthly schedule has 360 rows a loan: smaller chunks keep the text in flight small.
constexpr std::size_t kMonthlyScheduleChunkRows = 32;
// Rows taken through the analysis together, enough for the engine's lanes.
constexpr std::size_t kWindowRows = 64;
constexpr long kProgressAfterRows = 5000;
constexpr int kBarWidth = 30;

// What a thread needs while it reads and analyses a chunk, its own and used again from chunk to
// chunk: kept by the thread, not by each chunk in flight, it stays in the core's cache, and the
// many small blocks of the records are made and freed by one thread.
struct Scratch {
  std::vector<CsvRecord> records;
  std::vector<LoanOutcome> outcomes;  // a window's, unless the chunk keeps its own
  std::vector<RowError> row_errors;
  std::vector<LoanInput*> to_derive;
  std::vector<LoanRun> to_analyse;
};

struct Chunk {
  std::size_t used = 0;  // records read
  // Every row's outcome, for a workbook, which takes them once the chunk is written.
  std::vector<LoanOutcome> outcomes;
  std::vector<char> ok;
  // With several threads: the block of input bytes the worker reads the records from.
  std::string text;
  long first_line = 0;
  std::uint64_t offset = 0;   // of the block in the input
  bool last = false;          // no block follows
  bool input_failed = false;  // the input failed to read after this block
  long sequence = 0;          // of the block in the input
  // The block before it, whose last record this block reads again when it runs on into it.
  const Chunk* before = nullptr;
  bool in_order = false;  // read once the block before was known to end on a record's end
  // The last record runs on past the block: where it starts, for reading it with the next.
  bool open_tail = false;
  std::uint64_t tail_start = 0;
  long tail_line = 0;
  std::string out;
  std::string errors;
  std::string schedule_text;
  std::vector<ScheduleRow> schedule_rows;  // for a table instead of `schedule_text`
  long loans = 0;
  long failed = 0;
  long long net_cents = 0;
  bool done = false;
};

struct Context {
  const SetupRecord& setup;
  const RunSettings& settings;
  ColumnMap map;
};

void append_error(std::string& out, const std::string& input, long line, const RowError& e) {
  out += input;
  out += ':';
  out += std::to_string(line);
  out += ": ";
  if (e.column > 0) {
    out += "column " + std::to_string(e.column);
    if (!e.name.empty()) out += " (" + e.name + ")";
    out += ": ";
  } else if (!e.name.empty()) {
    out += e.name + ": ";
  }
  out += e.reason;
  out += '\n';
}

// The permissions of a new file under the user's umask, read once before any thread starts:
// the PDF destination sets the umask to 0 for a moment while it reads it.
mode_t g_new_file_mode = 0644;

// A report replaces the one an earlier run left under its name, a link included. Each report
// is synced, as before; the folder is not, once per report, which would double the cost of a
// large book's reports.
constexpr platform::SafeFileOptions kReportWrite{
    .replace = true, .follow_links = false, .sync_folder = false};

void read_new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  g_new_file_mode = 0666 & ~mask;
}

bool write_pdf(const Context& ctx, const LoanOutcome& outcome, const std::string& path,
               std::string* why) {
  static std::atomic<unsigned> counter{0};
  // The destination never replaces a file, so it writes a name of this run's own, which then
  // replaces the report of an earlier run as a printer file would.
  const std::size_t slash = path.rfind('/');
  const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + "." +
                           std::to_string(getpid()) + "." + std::to_string(counter++) + ".pdf";
  const platform::PrintJobInfo info =
      report_job(ctx.settings.report, outcome.loan, ctx.setup, outcome.results);
  // An interrupted run removes it, as it removes the destination's own temporary file.
  const platform::UnfinishedName unfinished(temp.c_str());
  const std::unique_ptr<platform::PrintDestination> pdf = platform::make_pdf_destination(temp);
  if (!pdf->open_job(info, why)) return false;
  for (const char c : report_bytes(info.kind, outcome.loan, ctx.setup, outcome.results))
    pdf->put_byte(static_cast<uint8_t>(c));
  if (!pdf->close_job(why)) {
    unlink(temp.c_str());
    return false;
  }
  const bool mode_set = chmod(temp.c_str(), g_new_file_mode) == 0;
  if (!mode_set) *why = path + ": " + std::strerror(errno);
  if (!mode_set || !platform::move_into_place(temp, path, kReportWrite, why)) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool write_report(const Context& ctx, const LoanOutcome& outcome, std::string* why) {
  const RunSettings& s = ctx.settings;
  const std::string path =
      report_path(s.reports_dir, outcome.line, outcome.loan.client_name, s.report_format);
  if (s.report_format == ReportFormat::Pdf) return write_pdf(ctx, outcome, path, why);
  return platform::write_file_safely(
      path, report_bytes(s.report, outcome.loan, ctx.setup, outcome.results), kReportWrite, why);
}

std::string_view line_end(const RunSettings& s) {
  return s.excel_csv ? "\r\n" : "\n";
}

// The rows [begin, end) of the chunk take each step of the analysis key together, so that the
// engine steps through the months of several loans at once; rows are then finished and written
// in order. With a monthly schedule each loan is simulated on its own, its months collected as
// they go. `outcomes` is where the first row's outcome goes.
void process_rows(const Context& ctx, Chunk& chunk, Scratch& scratch, LoanOutcome* outcomes,
                  std::size_t begin, std::size_t end) {
  const RunSettings& s = ctx.settings;
  const bool monthly = s.schedule == ScheduleKind::Monthly;
  const std::size_t n = end - begin;
  RowError* const row_errors = scratch.row_errors.data();
  char* const ok = chunk.ok.data() + begin;
  scratch.to_derive.clear();
  scratch.to_analyse.clear();
  for (std::size_t i = 0; i < n; ++i) {
    LoanOutcome& outcome = outcomes[i];
    const CsvRecord& record = scratch.records[begin + i];
    // A new outcome but for its results, which the analysis writes whole: zeroing their two
    // kilobytes for every row cost more than reading the row.
    static_cast<LoanFigures&>(outcome) = LoanFigures{};
    outcome.line = record.line;
    RowError& error = row_errors[i];
    error = RowError{};
    ok[i] = parse_loan_row(record, ctx.map, outcome, error) &&
            fill_in_payment(ctx.setup, ctx.map, outcome.loan, error);
    if (ok[i] && outcome.loan.principal_remaining == 0) scratch.to_derive.push_back(&outcome.loan);
  }
  derive_principals_many(scratch.to_derive);
  for (std::size_t i = 0; i < n; ++i) {
    LoanOutcome& outcome = outcomes[i];
    if (!ok[i]) continue;
    ok[i] = check_derived_principal(ctx.map, outcome.loan, row_errors[i]);
    if (ok[i] && !monthly)
      scratch.to_analyse.push_back(LoanRun{&outcome.loan, &outcome.results, &outcome.payoff});
  }
  simulate_plans_many(ctx.setup, scratch.to_analyse);
  for (std::size_t i = 0; i < n; ++i) {
    LoanOutcome& outcome = outcomes[i];
    RowError& error = row_errors[i];
    const std::size_t schedule_rows = chunk.schedule_rows.size();
    bool row_ok = ok[i];
    if (row_ok && monthly) {
      row_ok = simulate_and_finish(ctx.setup, outcome, error, s.schedule, &chunk.schedule_rows);
    } else if (row_ok) {
      row_ok = finish_outcome(ctx.setup, outcome, error);
      double credits[kYears];
      if (row_ok && s.schedule == ScheduleKind::Yearly) {
        // The credits follow from the results, except when the last one may have been cut:
        // then the loan is simulated again month by month.
        if (credits_by_year(outcome.loan, ctx.setup, outcome.payoff.plan, credits)) {
          append_yearly_rows(outcome.line, outcome.results, credits, chunk.schedule_rows);
        } else {
          row_ok = simulate_and_finish(ctx.setup, outcome, error, s.schedule, &chunk.schedule_rows);
        }
      }
    }
    if (row_ok && !s.reports_dir.empty()) {
      std::string why;
      row_ok = write_report(ctx, outcome, &why);
      if (!row_ok) error = RowError{0, "", "report not written: " + why};
    }
    ok[i] = row_ok;
    if (!row_ok) {
      chunk.schedule_rows.resize(schedule_rows);
      append_error(chunk.errors, s.input_name, scratch.records[begin + i].line, error);
      ++chunk.failed;
      continue;
    }
    if (s.table == nullptr) append_result(chunk.out, s.format, outcome, line_end(s));
    chunk.net_cents += std::llround(outcome.net_interest_saved * 100.0);
    ++chunk.loans;
  }
  if (s.table == nullptr) {
    for (const ScheduleRow& row : chunk.schedule_rows)
      append_schedule_row(chunk.schedule_text, s.format, s.schedule, row, line_end(s));
    chunk.schedule_rows.clear();
  }
}

// The chunk's rows a few at a time: their outcomes, a couple of kilobytes each, stay in the
// core's cache from the reading of the row to the writing of its result. A workbook takes the
// outcomes after the chunk, so there every row keeps its own.
void process(const Context& ctx, Chunk& chunk, Scratch& scratch) {
  chunk.out.clear();
  chunk.errors.clear();
  chunk.schedule_text.clear();
  chunk.schedule_rows.clear();
  chunk.loans = chunk.failed = 0;
  chunk.net_cents = 0;
  const std::size_t n = chunk.used;
  const bool keep = ctx.settings.table != nullptr;
  const std::size_t window = std::min(n, kWindowRows);
  std::vector<LoanOutcome>& outcomes = keep ? chunk.outcomes : scratch.outcomes;
  outcomes.resize(std::max(outcomes.size(), keep ? n : window));
  scratch.row_errors.resize(std::max(scratch.row_errors.size(), window));
  chunk.ok.assign(n, 0);
  for (std::size_t begin = 0; begin < n; begin += kWindowRows) {
    const std::size_t end = std::min(n, begin + kWindowRows);
    process_rows(ctx, chunk, scratch, outcomes.data() + (keep ? begin : 0), begin, end);
  }
}

// Fills `chunk` with up to `rows` records; false when there were none.
bool fill(CsvReader& reader, Chunk& chunk, Scratch& scratch, std::size_t rows) {
  chunk.used = 0;
  chunk.done = false;
  while (chunk.used < rows) {
    if (scratch.records.size() == chunk.used) scratch.records.emplace_back();
    if (!reader.next(scratch.records[chunk.used])) break;
    ++chunk.used;
  }
  return chunk.used > 0;
}

// Reads the records of `chunk.text`. A record that reaches the block's end inside a quoted field
// is left for the next block, which then reads again from its start; at the true end of the
// input it is a row with a quoted field not closed, or none when reading failed there, as
// reading the records one by one gives.
void read_block(Chunk& chunk, Scratch& scratch) {
  CsvReader reader(chunk.text, chunk.first_line, chunk.offset);
  chunk.used = 0;
  chunk.open_tail = false;
  for (;;) {
    if (scratch.records.size() == chunk.used) scratch.records.emplace_back();
    CsvRecord& record = scratch.records[chunk.used];
    if (!reader.next(record)) break;
    if ((!chunk.last || chunk.input_failed) && record.error == CsvReader::kQuoteNotClosed &&
        reader.at_end()) {
      chunk.open_tail = true;
      chunk.tail_start = reader.record_start();
      chunk.tail_line = record.line;
      break;
    }
    ++chunk.used;
  }
}

// How each block in flight ended, for the block after it when blocks are read in order (with
// reports): 2 * sequence + 1 when its last record runs on past it, 2 * sequence when it ended
// on a record's end. Indexed by sequence modulo its size, which exceeds the blocks in flight by
// two, so that an entry is not reused while the block after it still needs it.
class BlockEnds {
 public:
  explicit BlockEnds(std::size_t size) : ends_(size) {
    for (auto& e : ends_) e.store(-1);
  }
  void publish(const Chunk& chunk) {
    auto& e = ends_[static_cast<std::size_t>(chunk.sequence) % ends_.size()];
    e.store(2 * chunk.sequence + (chunk.open_tail ? 1 : 0));
    e.notify_all();
  }
  // Whether the block before `chunk` ended on a record's end, once it is known.
  bool previous_closed(const Chunk& chunk) {
    if (chunk.sequence == 0) return true;
    const long before = chunk.sequence - 1;
    auto& e = ends_[static_cast<std::size_t>(before) % ends_.size()];
    for (long v = e.load(); v >> 1 != before; v = e.load()) e.wait(v);
    return (e.load() & 1) == 0;
  }

 private:
  std::vector<std::atomic<long>> ends_;
};

// Reads the records of `chunk` again from the start of the last record of `before`, the block
// before it, which ran on into it.
void read_again_after(Chunk& chunk, const Chunk& before, Scratch& scratch) {
  chunk.text.insert(0, before.text, static_cast<std::size_t>(before.tail_start - before.offset));
  chunk.first_line = before.tail_line;
  chunk.offset = before.tail_start;
  read_block(chunk, scratch);
}

// A worker's part of a block: its records and their analysis. A block may begin inside the last
// record of the block before it, and is then read from that record's start. Without reports
// the worker does not wait to know: it analyses the block at once, and the thread that writes
// the results in order analyses it again in the rare case that it began inside a record; a
// wait for each block before would put the threads in a queue behind one another. A report,
// though, is a file that must not be written for a row that is none, so with reports the
// worker waits until the block before has been read.
void work_on_block(const Context& ctx, Chunk& chunk, Scratch& scratch, BlockEnds& ends) {
  read_block(chunk, scratch);
  chunk.in_order = !ctx.settings.reports_dir.empty();
  if (chunk.in_order) {
    if (!ends.previous_closed(chunk)) read_again_after(chunk, *chunk.before, scratch);
    ends.publish(chunk);
  }
  process(ctx, chunk, scratch);
}

// A bar on the error stream while a large input is analysed, redrawn ten times a second.
class Progress {
 public:
  Progress(std::FILE* err, bool enabled, std::uint64_t total)
      : err_(err), enabled_(enabled), total_(total) {}
  ~Progress() { clear(); }

  void update(long rows, std::uint64_t bytes) {
    if (!enabled_ || rows < kProgressAfterRows) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    if (total_ == 0) {
      std::fprintf(err_, "\r%ld loans", rows);
    } else {
      const int percent = static_cast<int>(bytes >= total_ ? 100 : bytes * 100 / total_);
      const int filled = percent * kBarWidth / 100;
      std::fprintf(err_, "\r[%.*s%*s] %3d%%  %ld loans", filled, "##############################",
                   kBarWidth - filled, "", percent, rows);
    }
    std::fflush(err_);
  }
  // Takes the bar off its line, so that a message can be written there.
  void clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    shown_ = false;
  }

 private:
  std::FILE* err_;
  bool enabled_;
  std::uint64_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Worker threads that process the chunks handed to them, in any order.
class Pool {
 public:
  Pool(const Context& ctx, unsigned threads, BlockEnds& ends) : ctx_(ctx), ends_(ends) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void submit(Chunk* chunk) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(chunk);
    }
    work_ready_.notify_one();
  }
  void wait(const Chunk& chunk) {
    std::unique_lock lock(mutex_);
    chunk_done_.wait(lock, [&] { return chunk.done; });
  }

 private:
  void work() {
    Scratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Chunk* chunk = queue_.front();
      queue_.pop_front();
      lock.unlock();
      work_on_block(ctx_, *chunk, scratch, ends_);
      lock.lock();
      chunk->done = true;
      chunk_done_.notify_all();
    }
  }

  const Context& ctx_;
  BlockEnds& ends_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::deque<Chunk*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::string report_path(const std::string& dir, long line, const char* client_name,
                        ReportFormat format) {
  std::string name;
  for (const char* p = client_name; *p != '\0'; ++p) {
    const char c = *p;
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  if (name.empty()) name = "loan";
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + std::to_string(line) + "-" + name + (format == ReportFormat::Pdf ? ".pdf" : ".prn");
}

std::string report_bytes(ReportKind kind, const LoanInput& loan, const SetupRecord& setup,
                         const PlanResults& results) {
  std::string bytes = report_stream(kind, loan, setup, results);
  const int16_t form_feed =
      kind == ReportKind::Wide ? setup.wide_form_feed : setup.narrow_form_feed;
  if (form_feed == 'y') bytes += '\f';
  return bytes;
}

int run_loans(CsvReader& reader, const SetupRecord& setup, const RunSettings& settings,
              const OutputSink& out, std::FILE* err, RunCounts* counts) {
  RunCounts local;
  RunCounts& total = counts != nullptr ? *counts : local;
  total = RunCounts{};
  const auto read_failed = [&] {
    std::fprintf(err, "%s: cannot read: %s\n", settings.input_name.c_str(),
                 reader.read_error().c_str());
    return kRunFailed;
  };

  read_new_file_mode();
  Context ctx{setup, settings, {}};
  ctx.map.spreadsheet_numbers = settings.spreadsheet_numbers;
  CsvRecord header;
  const bool has_header = reader.next(header);
  if (!reader.read_error().empty()) return read_failed();
  if (has_header) {
    std::string why = header.error;
    // No column name holds a CR: the whole file is one line whose lines end in CR alone.
    for (const std::string& name : header.fields)
      if (why.empty() && name.find('\r') != std::string::npos) why = kLoneCarriageReturn;
    if (!why.empty() || !map_header(header.fields, ctx.map, why)) {
      std::fprintf(err, "%s:%ld: header: %s\n", settings.input_name.c_str(), header.line,
                   why.c_str());
      return kRunFailed;
    }
  }
  const std::string_view byte_order_mark = settings.excel_csv ? "\xEF\xBB\xBF" : "";
  if (settings.format == OutputFormat::Csv &&
      !out(std::string(byte_order_mark) + csv_header(line_end(settings))))
    return kRunFailed;
  const bool schedule_text = settings.schedule != ScheduleKind::None && settings.table == nullptr;
  if (schedule_text && settings.format == OutputFormat::Csv &&
      !settings.schedule_out(std::string(byte_order_mark) +
                             schedule_csv_header(settings.schedule, line_end(settings))))
    return kRunFailed;
  const std::size_t chunk_rows =
      settings.schedule == ScheduleKind::Monthly ? kMonthlyScheduleChunkRows : kChunkRows;
  // Blocks shrink as chunks do, for the 360 schedule rows of every loan.
  const std::size_t block_bytes =
      std::max<std::size_t>(1, settings.block_bytes * chunk_rows / kChunkRows);

  Progress progress(err, settings.progress, settings.input_bytes);
  long rows = 0;
  bool write_failed = false;
  const auto deliver = [&](Chunk& chunk) {
    if (!chunk.errors.empty()) {
      progress.clear();
      std::fputs(chunk.errors.c_str(), err);
    }
    if (!write_failed && !chunk.out.empty() && !out(chunk.out)) write_failed = true;
    if (!write_failed && !chunk.schedule_text.empty() &&
        !settings.schedule_out(chunk.schedule_text))
      write_failed = true;
    if (settings.table != nullptr) {
      for (std::size_t i = 0; i < chunk.used; ++i)
        if (!write_failed && chunk.ok[i] && !settings.table->add_result(chunk.outcomes[i]))
          write_failed = true;
      for (const ScheduleRow& row : chunk.schedule_rows)
        if (!write_failed && !settings.table->add_schedule_row(row)) write_failed = true;
    }
    total.loans += chunk.loans;
    total.net_interest_saved_cents += chunk.net_cents;
    total.failed += chunk.failed;
    rows += static_cast<long>(chunk.used);
    progress.update(rows, reader.bytes_consumed());
  };

  // This thread's own, for the chunks it reads or reads again itself.
  Scratch scratch;
  if (settings.jobs <= 1) {
    Chunk chunk;
    while (!write_failed && fill(reader, chunk, scratch, chunk_rows)) {
      process(ctx, chunk, scratch);
      deliver(chunk);
    }
  } else {
    // The workers read the records of blocks of the input as well as analysing them, so that
    // this thread only cuts the blocks and writes the results in order. Enough chunks are in
    // flight to keep every thread busy while the oldest is written.
    const std::size_t in_flight_limit = 4 * static_cast<std::size_t>(settings.jobs);
    std::deque<std::unique_ptr<Chunk>> in_flight;
    std::vector<std::unique_ptr<Chunk>> spare;
    // The block written last: the block after it may still read its last record.
    std::unique_ptr<Chunk> written;
    const Chunk* last_taken = nullptr;
    BlockEnds ends(in_flight_limit + 2);
    Pool pool(ctx, settings.jobs, ends);
    bool more = true;
    long sequence = 0;
    while (!write_failed && (more || !in_flight.empty())) {
      while (more && in_flight.size() < in_flight_limit) {
        std::unique_ptr<Chunk> chunk;
        if (spare.empty()) {
          chunk = std::make_unique<Chunk>();
        } else {
          chunk = std::move(spare.back());
          spare.pop_back();
        }
        chunk->first_line = reader.line();
        chunk->offset = reader.bytes_consumed();
        chunk->done = false;
        more = reader.take_block(chunk->text, block_bytes);
        if (!more) {
          spare.push_back(std::move(chunk));
          break;
        }
        chunk->sequence = sequence++;
        chunk->before = last_taken;
        last_taken = chunk.get();
        chunk->last = reader.at_end();
        chunk->input_failed = !reader.read_error().empty();
        more = !chunk->last;
        pool.submit(chunk.get());
        in_flight.push_back(std::move(chunk));
      }
      if (in_flight.empty()) break;
      Chunk& front = *in_flight.front();
      pool.wait(front);
      if (!front.in_order && written != nullptr && written->open_tail) {
        read_again_after(front, *written, scratch);
        process(ctx, front, scratch);
      }
      deliver(front);
      if (written != nullptr) spare.push_back(std::move(written));
      written = std::move(in_flight.front());
      in_flight.pop_front();
    }
    // A failed write leaves chunks in the pool's hands, which may still read the ones before.
    for (const auto& chunk : in_flight) pool.wait(*chunk);
  }
  progress.clear();

  if (!reader.read_error().empty()) return read_failed();
  if (write_failed) return kRunFailed;
  return total.failed > 0 ? kSomeRowsFailed : kAllRowsDone;
}

}  // namespace qv::batch
