// The run over a book of loans: its header, then the analysed rows written out in input order.
#include "batch/run.h"

#include <cctype>
#include <string>
#include <vector>

#include "batch/progress.h"
#include "batch/report_writer.h"
#include "batch/scheduler.h"

namespace qv::batch {

namespace {

// Maps the input's header into `map`; false, having said why on `err`, when it is refused.
bool read_header(const CsvRecord& header, const RunSettings& settings, ColumnMap& map,
                 std::FILE* err) {
  std::string why = header.error;
  // No column name holds a CR: the whole file is one line whose lines end in CR alone.
  for (const std::string& name : header.fields)
    if (why.empty() && name.find('\r') != std::string::npos) why = kLoneCarriageReturn;
  if (why.empty() && map_header(header.fields, map, why, settings.strict_columns)) {
    why = missing_columns(map);
    if (why.empty()) return true;
  }
  std::fprintf(err, "%s:%ld: header: %s\n", settings.input_name.c_str(), header.line, why.c_str());
  return false;
}

// The carried column whose values group the totals, by `settings.group_by`; false, having
// said why on `err`, when the header has none of that name.
bool find_group_column(const RunSettings& settings, long header_line, RowContext& ctx,
                       std::string& name, std::FILE* err) {
  if (settings.group_by.empty()) return true;
  const auto alike = [](std::string_view a, std::string_view b) {
    const auto trim = [](std::string_view t) {
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      return t;
    };
    a = trim(a), b = trim(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  for (std::size_t c = 0; c < ctx.map.carried_names.size(); ++c) {
    if (!alike(ctx.map.carried_names[c], settings.group_by)) continue;
    ctx.group_field = ctx.map.carried[c];
    name = ctx.map.carried_names[c];
    return true;
  }
  bool loan_column = false;
  for (const LoanColumn& column : kLoanColumns)
    loan_column = loan_column || alike(column.name, settings.group_by);
  std::fprintf(err, "%s:%ld: header: --group-by %s: %s\n", settings.input_name.c_str(), header_line,
               settings.group_by.c_str(),
               loan_column ? "a column of the analysis; group by a column carried through"
                           : "no such column");
  return false;
}

// The header lines of the CSV outputs, the results' and the schedule's; false when one could
// not be written.
bool write_output_headers(const RunSettings& settings, const ColumnMap& map,
                          const OutputSink& out) {
  if (settings.format != OutputFormat::Csv) return true;
  const std::string_view byte_order_mark = settings.excel_csv ? "\xEF\xBB\xBF" : "";
  if (!out(std::string(byte_order_mark) + csv_header(line_end(settings), &map, settings.excel_csv)))
    return false;
  const bool schedule_text = settings.schedule != ScheduleKind::None && settings.table == nullptr;
  return !schedule_text ||
         settings.schedule_out(std::string(byte_order_mark) +
                               schedule_csv_header(settings.schedule, line_end(settings)));
}

}  // namespace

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

  const ReportWriter reports(setup, settings.reports_dir, settings.report, settings.report_format);
  RowContext ctx{setup, settings, {}, reports};
  ctx.map.spreadsheet_numbers = settings.spreadsheet_numbers;
  ctx.map.rate_fraction = settings.rate_fraction;
  ctx.map.truncate_names = settings.truncate_names;
  ctx.map.from_cp1252 = settings.encoding == InputEncoding::Cp1252;
  CsvRecord header;
  const bool has_header = reader.next(header);
  if (!reader.read_error().empty()) return read_failed();
  // Without a header there is no book: an empty file is most often one saved or copied wrong.
  if (!has_header) {
    std::fprintf(err, "%s: no header row: the input is empty\n", settings.input_name.c_str());
    return kRunFailed;
  }
  if (!read_header(header, settings, ctx.map, err)) return kRunFailed;
  reader.set_record_width(header.fields.size());
  reader.set_keep_raw(static_cast<bool>(settings.rejects));
  total.group_column = settings.group_by;
  if (!find_group_column(settings, header.line, ctx, total.group_column, err)) return kRunFailed;
  if (!write_output_headers(settings, ctx.map, out)) return kRunFailed;
  if (settings.rejects && !settings.rejects(std::string(settings.excel_csv ? "\xEF\xBB\xBF" : "") +
                                            "line,reason,record" + std::string(line_end(settings))))
    return kRunFailed;
  if (settings.table != nullptr && !settings.table->begin(ctx.map.carried_names, settings.totals))
    return kRunFailed;

  Progress progress(err, settings.progress, settings.input_bytes);
  long rows = 0;
  long small_rates = 0, whole_rates = 0;
  bool write_failed = false;
  std::vector<std::string_view> carried;  // a row's carried fields, for a table
  analyse_rows(reader, ctx, [&](const Chunk& chunk) {
    if (!chunk.errors.empty()) {
      progress.clear();
      std::fputs(chunk.errors.c_str(), err);
    }
    if (!write_failed && !chunk.out.empty() && !out(chunk.out)) write_failed = true;
    if (!write_failed && !chunk.rejects.empty() && !settings.rejects(chunk.rejects))
      write_failed = true;
    small_rates += chunk.small_rates;
    whole_rates += chunk.whole_rates;
    if (!write_failed && !chunk.schedule_text.empty() &&
        !settings.schedule_out(chunk.schedule_text))
      write_failed = true;
    if (settings.table != nullptr) {
      const std::size_t carried_count = ctx.map.carried.size();
      for (std::size_t i = 0; i < chunk.used; ++i) {
        if (write_failed || !chunk.ok[i]) continue;
        carried.clear();
        for (std::size_t c = i * carried_count; c < (i + 1) * carried_count; ++c) {
          const std::size_t from = c == 0 ? 0 : chunk.carried_ends[c - 1];
          carried.push_back(
              std::string_view(chunk.carried_text).substr(from, chunk.carried_ends[c] - from));
        }
        if (!settings.table->add_result(chunk.outcomes[i], carried)) write_failed = true;
      }
      for (const ScheduleRow& row : chunk.schedule_rows)
        if (!write_failed && !settings.table->add_schedule_row(row)) write_failed = true;
    }
    if (settings.totals) total.totals.add(chunk.totals);
    total.loans += chunk.loans;
    total.net_interest_saved_cents += chunk.net_cents;
    total.failed += chunk.failed;
    rows += static_cast<long>(chunk.used);
    progress.update(rows, reader.bytes_consumed());
    return !write_failed;
  });
  progress.clear();

  if (!reader.read_error().empty()) return read_failed();
  if (write_failed) return kRunFailed;
  // A rate is known to be a fraction only from the whole book: the warning comes at the end,
  // once every rate read was above 0 and below 1.
  if (!settings.rate_fraction && small_rates > 0 && whole_rates == 0)
    std::fprintf(err,
                 "%s: warning: every annual_rate is below 1 %%; if the book gives rates as "
                 "fractions (0.065 for 6.5 %%), run again with --rate-fraction\n",
                 settings.input_name.c_str());
  return total.failed > 0 ? kSomeRowsFailed : kAllRowsDone;
}

}  // namespace qv::batch
