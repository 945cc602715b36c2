// The results, and the schedule, as a spreadsheet workbook: typed numbers in formatted columns.
#include "batch/xlsx_book.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "batch/loan_result.h"
#include "batch/names.h"

namespace qv::batch {

namespace {

constexpr lxw_row_t kRowsPerSheet = LXW_ROW_MAX;

// A file without a name in the temporary folder: nothing is left of it whatever ends the run.
int unnamed_temporary_file() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  const int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = std::string(dir) + "/quorvant-batch-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

// An amount as the CSV output writes it, to the cent, so that the sheet adds up as it reads.
double as_written(double amount) {
  std::string text;
  append_amount(text, amount);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

struct XlsxBook::State {
  int fd = -1;
  lxw_workbook* book = nullptr;
  lxw_format* header = nullptr;
  lxw_format* money = nullptr;
  lxw_format* percent = nullptr;
  lxw_format* tenths = nullptr;
  ScheduleKind schedule = ScheduleKind::None;
  lxw_error failure = LXW_NO_ERROR;

  // One kind of sheet and how far it is filled.
  struct Sheets {
    const char* name;
    std::vector<std::string> columns;
    std::vector<lxw_format*> formats;
    std::vector<double> widths;
    lxw_worksheet* sheet = nullptr;
    int count = 0;
    lxw_row_t row = 0;  // the next row to write
  };
  Sheets results{"Results", {}, {}, {}};
  Sheets schedule_sheets{"Schedule", {}, {}, {}};

  void check(lxw_error e) {
    if (failure == LXW_NO_ERROR) failure = e;
  }
  // The filter covers the rows written; then the next sheet of the kind starts with a header.
  void close_sheet(Sheets& s) {
    if (s.sheet == nullptr) return;
    const lxw_col_t last = static_cast<lxw_col_t>(s.columns.size() - 1);
    check(worksheet_autofilter(s.sheet, 0, 0, s.row == 0 ? 0 : s.row - 1, last));
  }
  lxw_worksheet* sheet_for_row(Sheets& s) {
    if (s.sheet != nullptr && s.row < kRowsPerSheet) return s.sheet;
    close_sheet(s);
    ++s.count;
    const std::string name =
        s.count == 1 ? std::string(s.name) : std::string(s.name) + " " + std::to_string(s.count);
    s.sheet = workbook_add_worksheet(book, name.c_str());
    if (s.sheet == nullptr) {
      check(LXW_ERROR_MEMORY_MALLOC_FAILED);
      return nullptr;
    }
    for (std::size_t c = 0; c < s.columns.size(); ++c) {
      const auto col = static_cast<lxw_col_t>(c);
      check(worksheet_set_column(s.sheet, col, col, s.widths[c], s.formats[c]));
      check(worksheet_write_string(s.sheet, 0, col, s.columns[c].c_str(), header));
    }
    worksheet_freeze_panes(s.sheet, 1, 0);
    s.row = 1;
    return s.sheet;
  }
};

XlsxBook::XlsxBook() : state_(std::make_unique<State>()) {}

XlsxBook::~XlsxBook() {
  if (state_->book != nullptr) workbook_close(state_->book);
  if (state_->fd >= 0) close(state_->fd);
}

bool XlsxBook::open(ScheduleKind schedule, std::string* error) {
  State& s = *state_;
  s.fd = unnamed_temporary_file();
  if (s.fd < 0) {
    *error = std::string("temporary file for the workbook: ") + std::strerror(errno);
    return false;
  }
  // The workbook library writes to a path: this one names the open file itself.
  const std::string path = "/proc/self/fd/" + std::to_string(s.fd);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // each row goes to disk once the next begins
  options.use_zip64 = LXW_TRUE;        // the sheets of a large book can pass a plain zip's 4 GB
  s.book = workbook_new_opt(path.c_str(), &options);
  if (s.book == nullptr) {
    *error = "cannot start the workbook";
    return false;
  }
  s.schedule = schedule;
  s.header = workbook_add_format(s.book);
  format_set_bold(s.header);
  s.money = workbook_add_format(s.book);
  format_set_num_format(s.money, "$#,##0.00");
  s.percent = workbook_add_format(s.book);
  format_set_num_format(s.percent, "0.000%");
  s.tenths = workbook_add_format(s.book);
  format_set_num_format(s.tenths, "0.0");

  for (const LoanColumn& column : kLoanColumns) {
    s.results.columns.emplace_back(column.name);
    lxw_format* format = nullptr;
    double width = 12;
    switch (column.kind) {
      case FieldKind::Text:
        width = 28;
        break;
      case FieldKind::Amount:
        format = s.money;
        width = 16;
        break;
      case FieldKind::Rate:
        format = s.percent;
        break;
      case FieldKind::Tenths:
        format = s.tenths;
        break;
      case FieldKind::Line:
      case FieldKind::Count:
      case FieldKind::Plan:
      case FieldKind::Month:
        break;
    }
    s.results.formats.push_back(format);
    s.results.widths.push_back(width);
  }
  s.schedule_sheets.columns = {"line", std::string(schedule_period_name(schedule))};
  s.schedule_sheets.formats = {nullptr, nullptr};
  s.schedule_sheets.widths = {8, 8};
  for (const std::string_view name : kScheduleFigureNames) {
    s.schedule_sheets.columns.emplace_back(name);
    s.schedule_sheets.formats.push_back(s.money);
    s.schedule_sheets.widths.push_back(16);
  }
  // The Results sheet comes first even when no loan is analysed.
  s.sheet_for_row(s.results);
  if (schedule != ScheduleKind::None) s.sheet_for_row(s.schedule_sheets);
  return s.failure == LXW_NO_ERROR;
}

bool XlsxBook::add_result(const LoanOutcome& o) {
  State& s = *state_;
  lxw_worksheet* sheet = s.sheet_for_row(s.results);
  if (sheet == nullptr) return false;
  const lxw_row_t row = s.results.row++;
  std::string scratch;
  for (int c = 0; c < kColumns; ++c) {
    const LoanColumn& column = kLoanColumns[c];
    const auto col = static_cast<lxw_col_t>(c);
    lxw_format* format = s.results.formats[static_cast<std::size_t>(c)];
    switch (column.kind) {
      case FieldKind::Line:
        s.check(
            worksheet_write_number(sheet, row, col, static_cast<double>(o.*column.line), format));
        break;
      case FieldKind::Text: {
        const std::string name(name_as_utf8(given_name(o), o.name_in_cp437, scratch));
        if (!name.empty()) s.check(worksheet_write_string(sheet, row, col, name.c_str(), format));
        break;
      }
      case FieldKind::Amount:
        s.check(worksheet_write_number(
            sheet, row, col,
            as_written(column.figure != nullptr ? o.*column.figure : o.loan.*column.loan_figure),
            format));
        break;
      case FieldKind::Rate:
        // A percentage cell holds the fraction: 10 % is 0.1.
        s.check(
            worksheet_write_number(sheet, row, col, o.loan.*column.loan_figure / 100.0, format));
        break;
      case FieldKind::Count:
        s.check(worksheet_write_number(sheet, row, col, o.loan.*column.loan_count, format));
        break;
      case FieldKind::Plan: {
        const char plan[2] = {static_cast<char>(o.loan.*column.loan_count), '\0'};
        s.check(worksheet_write_string(sheet, row, col, plan, format));
        break;
      }
      case FieldKind::Month:
        if (o.*column.month != 0)
          s.check(worksheet_write_number(sheet, row, col, o.*column.month, format));
        break;
      case FieldKind::Tenths:
        if (o.*column.month != kNoTenths)
          s.check(worksheet_write_number(sheet, row, col, o.*column.month / 10.0, format));
        break;
    }
  }
  return s.failure == LXW_NO_ERROR;
}

bool XlsxBook::add_schedule_row(const ScheduleRow& r) {
  State& s = *state_;
  lxw_worksheet* sheet = s.sheet_for_row(s.schedule_sheets);
  if (sheet == nullptr) return false;
  const lxw_row_t row = s.schedule_sheets.row++;
  s.check(worksheet_write_number(sheet, row, 0, static_cast<double>(r.line), nullptr));
  s.check(worksheet_write_number(sheet, row, 1, r.period, nullptr));
  for (int f = 0; f < kScheduleFigures; ++f)
    s.check(worksheet_write_number(sheet, row, static_cast<lxw_col_t>(2 + f),
                                   as_written(r.figures[f]), s.money));
  return s.failure == LXW_NO_ERROR;
}

bool XlsxBook::finish(const OutputSink& out, std::string* error) {
  State& s = *state_;
  s.close_sheet(s.results);
  if (s.schedule != ScheduleKind::None) s.close_sheet(s.schedule_sheets);
  const lxw_error closed = workbook_close(s.book);
  s.book = nullptr;
  if (s.failure == LXW_NO_ERROR) s.failure = closed;
  if (s.failure != LXW_NO_ERROR) {
    *error = std::string("workbook: ") + lxw_strerror(s.failure);
    return false;
  }
  if (lseek(s.fd, 0, SEEK_SET) != 0) {
    *error = std::string("workbook: ") + std::strerror(errno);
    return false;
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = read(s.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("workbook: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (!out(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace qv::batch
