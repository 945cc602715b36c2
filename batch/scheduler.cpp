// The rows of a book cut into chunks and analysed, on this thread or on several, in input order.
#include "batch/scheduler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "analysis/engine.h"
#include "batch/loan_result.h"

namespace qv::batch {

namespace {

constexpr std::size_t kChunkRows = 512;
// A monthly schedule has 360 rows a loan: smaller chunks keep the text in flight small.
constexpr std::size_t kMonthlyScheduleChunkRows = 32;
// Rows taken through the analysis together, enough for the engine's lanes.
constexpr std::size_t kWindowRows = 64;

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

// A block of input bytes handed to a worker thread, and the chunk of its rows.
struct Block {
  Chunk rows;
  std::string text;  // the bytes the worker reads the records from
  long first_line = 0;
  std::uint64_t offset = 0;   // of the block in the input
  bool last = false;          // no block follows
  bool input_failed = false;  // the input failed to read after this block
  long sequence = 0;          // of the block in the input
  // The block before it, whose last record this block reads again when it runs on into it.
  const Block* before = nullptr;
  bool in_order = false;  // read once the block before was known to end on a record's end
  // The last record runs on past the block: where it starts, for reading it with the next.
  bool open_tail = false;
  std::uint64_t tail_start = 0;
  long tail_line = 0;
  bool done = false;  // the worker has finished with it
};

// What went wrong with a row, as its message says after "input:line: ".
std::string row_fault(const RowError& e) {
  std::string out;
  if (e.column > 0) {
    out += "column " + std::to_string(e.column);
    if (!e.name.empty()) out += " (" + e.name + ")";
    out += ": ";
  } else if (!e.name.empty()) {
    out += e.name + ": ";
  }
  return out + e.reason;
}

void append_error(std::string& out, const std::string& input, long line, const RowError& e) {
  out += input;
  out += ':';
  out += std::to_string(line);
  out += ": ";
  out += row_fault(e);
  out += '\n';
}

// A line of the rejects file: the line, the fault and the record's bytes as they were read.
void append_reject(std::string& out, long line, const RowError& e, const CsvRecord& record,
                   std::string_view line_end) {
  out += std::to_string(line);
  out += ',';
  append_csv_field(out, row_fault(e));
  out += ',';
  append_csv_field(out, record.raw);
  out += line_end;
}

// The line a row's message names: where its fault is, when the reader knows it.
long fault_line(const CsvRecord& record) {
  return record.error_line != 0 ? record.error_line : record.line;
}

// The rows [begin, end) of the chunk take each step of the analysis key together, so that the
// engine steps through the months of several loans at once; rows are then finished and written
// in order. With a monthly schedule each loan is simulated on its own, its months collected as
// they go. `outcomes` is where the first row's outcome goes.
void process_rows(const RowContext& ctx, Chunk& chunk, Scratch& scratch, LoanOutcome* outcomes,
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
    // A table takes the outcomes once the chunk is written, when these records are gone: it
    // keeps their carried fields. A record that is refused carries none.
    if (s.table != nullptr && !ctx.map.carried.empty()) {
      if (record.fields.size() == static_cast<std::size_t>(ctx.map.columns)) {
        for (const int column : ctx.map.carried) {
          chunk.carried_text += record.fields[static_cast<std::size_t>(column)];
          chunk.carried_ends.push_back(chunk.carried_text.size());
        }
      } else {
        chunk.carried_ends.insert(chunk.carried_ends.end(), ctx.map.carried.size(),
                                  chunk.carried_text.size());
      }
    }
    // A new outcome but for its results, which the analysis writes whole: zeroing their two
    // kilobytes for every row cost more than reading the row.
    static_cast<LoanFigures&>(outcome) = LoanFigures{};
    outcome.line = record.line;
    RowError& error = row_errors[i];
    error = RowError{};
    ok[i] = parse_loan_row(record, ctx.map, outcome, error);
    if (ok[i] && outcome.loan.annual_rate > 0) {
      if (outcome.loan.annual_rate < 1) {
        ++chunk.small_rates;
      } else {
        ++chunk.whole_rates;
      }
    }
    ok[i] = ok[i] && fill_in_payment(ctx.setup, ctx.map, outcome.loan, error);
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
      row_ok = ctx.reports.write(outcome, &why);
      if (!row_ok) error = RowError{0, "", "report not written: " + why};
    }
    ok[i] = row_ok;
    if (!row_ok) {
      chunk.schedule_rows.resize(schedule_rows);
      const CsvRecord& record = scratch.records[begin + i];
      append_error(chunk.errors, s.input_name, fault_line(record), error);
      if (s.rejects) append_reject(chunk.rejects, fault_line(record), error, record, line_end(s));
      ++chunk.failed;
      continue;
    }
    const CsvRecord& record = scratch.records[begin + i];
    if (s.table == nullptr) {
      append_result(chunk.out, s.format, outcome, line_end(s), {&ctx.map, &record.fields},
                    s.excel_csv);
    }
    if (s.totals) {
      if (ctx.group_field >= 0) {
        chunk.totals.add(record.fields[static_cast<std::size_t>(ctx.group_field)], outcome);
      } else {
        chunk.totals.add(outcome);
      }
    }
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
void process(const RowContext& ctx, Chunk& chunk, Scratch& scratch) {
  chunk.out.clear();
  chunk.errors.clear();
  chunk.schedule_text.clear();
  chunk.schedule_rows.clear();
  chunk.loans = chunk.failed = 0;
  chunk.net_cents = 0;
  chunk.carried_text.clear();
  chunk.carried_ends.clear();
  if (ctx.settings.totals) chunk.totals.clear();
  chunk.rejects.clear();
  chunk.small_rates = chunk.whole_rates = 0;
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
  while (chunk.used < rows) {
    if (scratch.records.size() == chunk.used) scratch.records.emplace_back();
    if (!reader.next(scratch.records[chunk.used])) break;
    ++chunk.used;
  }
  return chunk.used > 0;
}

// One chunk after another on this thread: read, analysed, handed on.
void analyse_in_turn(CsvReader& reader, const RowContext& ctx, std::size_t chunk_rows,
                     const ChunkSink& deliver) {
  Scratch scratch;
  Chunk chunk;
  while (fill(reader, chunk, scratch, chunk_rows)) {
    process(ctx, chunk, scratch);
    if (!deliver(chunk)) return;
  }
}

// Reads the records of `block.text`. A record that reaches the block's end inside a quoted field
// is left for the next block, which then reads again from its start; at the true end of the
// input it is a row with a quoted field not closed, or none when reading failed there, as
// reading the records one by one gives.
void read_block(const RowContext& ctx, Block& block, Scratch& scratch) {
  CsvReader reader(block.text, block.first_line, block.offset);
  reader.set_record_width(static_cast<std::size_t>(ctx.map.columns));
  reader.set_keep_raw(static_cast<bool>(ctx.settings.rejects));
  std::size_t& used = block.rows.used;
  used = 0;
  block.open_tail = false;
  for (;;) {
    if (scratch.records.size() == used) scratch.records.emplace_back();
    CsvRecord& record = scratch.records[used];
    if (!reader.next(record)) break;
    if ((!block.last || block.input_failed) && record.error == CsvReader::kQuoteNotClosed &&
        reader.at_end()) {
      block.open_tail = true;
      block.tail_start = reader.record_start();
      block.tail_line = record.line;
      break;
    }
    ++used;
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
  void publish(const Block& block) {
    auto& e = ends_[static_cast<std::size_t>(block.sequence) % ends_.size()];
    e.store(2 * block.sequence + (block.open_tail ? 1 : 0));
    e.notify_all();
  }
  // Whether the block before `block` ended on a record's end, once it is known.
  bool previous_closed(const Block& block) {
    if (block.sequence == 0) return true;
    const long before = block.sequence - 1;
    auto& e = ends_[static_cast<std::size_t>(before) % ends_.size()];
    for (long v = e.load(); v >> 1 != before; v = e.load()) e.wait(v);
    return (e.load() & 1) == 0;
  }

 private:
  std::vector<std::atomic<long>> ends_;
};

// Reads the records of `block` again from the start of the last record of `before`, the block
// before it, which ran on into it.
void read_again_after(const RowContext& ctx, Block& block, const Block& before, Scratch& scratch) {
  block.text.insert(0, before.text, static_cast<std::size_t>(before.tail_start - before.offset));
  block.first_line = before.tail_line;
  block.offset = before.tail_start;
  read_block(ctx, block, scratch);
}

// A worker's part of a block: its records and their analysis. A block may begin inside the last
// record of the block before it, and is then read from that record's start. Without reports
// the worker does not wait to know: it analyses the block at once, and the thread that writes
// the results in order analyses it again in the rare case that it began inside a record; a
// wait for each block before would put the threads in a queue behind one another. A report,
// though, is a file that must not be written for a row that is none, so with reports the
// worker waits until the block before has been read.
void work_on_block(const RowContext& ctx, Block& block, Scratch& scratch, BlockEnds& ends) {
  read_block(ctx, block, scratch);
  block.in_order = !ctx.settings.reports_dir.empty();
  if (block.in_order) {
    if (!ends.previous_closed(block)) read_again_after(ctx, block, *block.before, scratch);
    ends.publish(block);
  }
  process(ctx, block.rows, scratch);
}

// Worker threads that process the blocks handed to them, in any order.
class Pool {
 public:
  Pool(const RowContext& ctx, unsigned threads, BlockEnds& ends) : ctx_(ctx), ends_(ends) {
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
  void submit(Block* block) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(block);
    }
    work_ready_.notify_one();
  }
  void wait(const Block& block) {
    std::unique_lock lock(mutex_);
    block_done_.wait(lock, [&] { return block.done; });
  }

 private:
  void work() {
    Scratch scratch;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Block* block = queue_.front();
      queue_.pop_front();
      lock.unlock();
      work_on_block(ctx_, *block, scratch, ends_);
      lock.lock();
      block->done = true;
      block_done_.notify_all();
    }
  }

  const RowContext& ctx_;
  BlockEnds& ends_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable block_done_;
  std::deque<Block*> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Takes the input's next `bytes` or so into `block`; false when none were left.
bool cut_block(CsvReader& reader, Block& block, std::size_t bytes) {
  block.first_line = reader.line();
  block.offset = reader.bytes_consumed();
  block.done = false;
  if (!reader.take_block(block.text, bytes)) return false;
  block.last = reader.at_end();
  block.input_failed = !reader.read_error().empty();
  return true;
}

// The workers read the records of blocks of the input as well as analysing them, so that this
// thread only cuts the blocks and writes the results in order. Enough blocks are in flight to
// keep every thread busy while the oldest is written.
void analyse_in_blocks(CsvReader& reader, const RowContext& ctx, std::size_t block_bytes,
                       const ChunkSink& deliver) {
  const std::size_t in_flight_limit = 4 * static_cast<std::size_t>(ctx.settings.jobs);
  std::deque<std::unique_ptr<Block>> in_flight;
  std::vector<std::unique_ptr<Block>> spare;
  // The block written last: the block after it may still read its last record.
  std::unique_ptr<Block> written;
  const Block* last_taken = nullptr;
  BlockEnds ends(in_flight_limit + 2);
  Pool pool(ctx, ctx.settings.jobs, ends);
  Scratch scratch;  // this thread's own, for the blocks it reads again itself
  bool more = true;
  bool delivering = true;
  long sequence = 0;
  while (delivering && (more || !in_flight.empty())) {
    while (more && in_flight.size() < in_flight_limit) {
      std::unique_ptr<Block> block;
      if (spare.empty()) {
        block = std::make_unique<Block>();
      } else {
        block = std::move(spare.back());
        spare.pop_back();
      }
      more = cut_block(reader, *block, block_bytes);
      if (!more) {
        spare.push_back(std::move(block));
        break;
      }
      block->sequence = sequence++;
      block->before = last_taken;
      last_taken = block.get();
      more = !block->last;
      pool.submit(block.get());
      in_flight.push_back(std::move(block));
    }
    if (in_flight.empty()) break;
    Block& front = *in_flight.front();
    pool.wait(front);
    if (!front.in_order && written != nullptr && written->open_tail) {
      read_again_after(ctx, front, *written, scratch);
      process(ctx, front.rows, scratch);
    }
    delivering = deliver(front.rows);
    if (written != nullptr) spare.push_back(std::move(written));
    written = std::move(in_flight.front());
    in_flight.pop_front();
  }
  // A stop leaves blocks in the pool's hands, which may still read the ones before.
  for (const auto& block : in_flight) pool.wait(*block);
}

}  // namespace

void analyse_rows(CsvReader& reader, const RowContext& ctx, const ChunkSink& deliver) {
  const RunSettings& s = ctx.settings;
  const std::size_t chunk_rows =
      s.schedule == ScheduleKind::Monthly ? kMonthlyScheduleChunkRows : kChunkRows;
  if (s.jobs <= 1) {
    analyse_in_turn(reader, ctx, chunk_rows, deliver);
    return;
  }
  // Blocks shrink as chunks do, for the 360 schedule rows of every loan.
  analyse_in_blocks(reader, ctx, std::max<std::size_t>(1, s.block_bytes * chunk_rows / kChunkRows),
                    deliver);
}

}  // namespace qv::batch
