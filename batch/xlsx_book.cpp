// The results, and the schedule, as a spreadsheet workbook: typed numbers in formatted columns.
#include "batch/xlsx_book.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "batch/loan_result.h"
#include "batch/names.h"

namespace qv::batch {

namespace {

constexpr lxw_row_t kRowsPerSheet = LXW_ROW_MAX;

// The folder of the workbook's temporary files.
std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir == nullptr || *dir == '\0' ? "/tmp" : dir;
}

// A file without a name in the temporary folder: nothing is left of it whatever ends the run.
int unnamed_temporary_file(const char* dir) {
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

// The library says what fails on standard error itself, naming the file it writes by the
// descriptor's path ("/proc/self/fd/5"). Quiet while it lives: the run says it instead.
class LibraryQuiet {
 public:
  LibraryQuiet() : saved_(dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~LibraryQuiet() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  LibraryQuiet(const LibraryQuiet&) = delete;
  LibraryQuiet& operator=(const LibraryQuiet&) = delete;

 private:
  int saved_;
};

}  // namespace

struct XlsxBook::State {
  std::string folder;  // the temporary folder, for messages
  int fd = -1;
  lxw_workbook* book = nullptr;
  lxw_format* header = nullptr;
  lxw_format* money = nullptr;
  lxw_format* percent = nullptr;
  lxw_format* tenths = nullptr;
  ScheduleKind schedule = ScheduleKind::None;
  lxw_error failure = LXW_NO_ERROR;
  int error_number = 0;  // errno when the library failed, when it left one
  lxw_worksheet* totals = nullptr;
  std::vector<lxw_worksheet*> all_sheets;  // every sheet made, for checking their files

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
  // Why the workbook failed: the system's reason for the temporary folder where one can be
  // found, else the library's.
  std::string reason(int error_number) const {
    struct stat st {};
    struct statvfs fs {};
    struct rlimit limit {};
    std::vector<int> files{fd};
    for (lxw_worksheet* sheet : all_sheets)
      if (sheet->optimize_tmpfile != nullptr) files.push_back(fileno(sheet->optimize_tmpfile));
    for (const int file : files) {
      if (file < 0) continue;
      if (fstatvfs(file, &fs) == 0 && fs.f_bavail == 0) return std::strerror(ENOSPC);
      if (fstat(file, &st) == 0 && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
          limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
        return std::strerror(EFBIG);
    }
    if (error_number != 0) return std::strerror(error_number);
    return failure == LXW_NO_ERROR ? std::strerror(EIO) : lxw_strerror(failure);
  }
  // Whether every row reached the sheets' files: the library does not check its writes there,
  // and a full folder or a file-size limit would leave a workbook cut short.
  bool sheets_written() {
    bool written = true;
    for (lxw_worksheet* sheet : all_sheets) {
      FILE* rows = sheet->optimize_tmpfile;
      if (rows != nullptr && (std::fflush(rows) != 0 || std::ferror(rows) != 0)) written = false;
    }
    return written;
  }
  std::string message(int error_number) const {
    return "workbook in the temporary folder " + folder + ": " + reason(error_number);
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
      check(LXW_ERROR_CREATING_TMPFILE);
      return nullptr;
    }
    all_sheets.push_back(s.sheet);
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
  if (state_->book != nullptr) {
    const LibraryQuiet quiet;
    workbook_close(state_->book);
  }
  if (state_->fd >= 0) close(state_->fd);
}

bool XlsxBook::open(ScheduleKind schedule, std::string* error) {
  State& s = *state_;
  s.folder = temporary_folder();
  s.fd = unnamed_temporary_file(s.folder.c_str());
  if (s.fd < 0) {
    *error = s.message(errno);
    return false;
  }
  // The workbook library writes to a path: this one names the open file itself.
  const std::string path = "/proc/self/fd/" + std::to_string(s.fd);
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // each row goes to disk once the next begins
  options.use_zip64 = LXW_TRUE;        // the sheets of a large book can pass a plain zip's 4 GB
  // The sheets' rows beside the workbook, not in the system's folder, which TMPDIR does not move.
  options.tmpdir = s.folder.data();
  {
    const LibraryQuiet quiet;
    errno = 0;
    s.book = workbook_new_opt(path.c_str(), &options);
  }
  if (s.book == nullptr) {
    *error = s.message(errno);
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
  return true;
}

bool XlsxBook::begin(const std::vector<std::string>& carried_names, bool totals) {
  State& s = *state_;
  std::string scratch;
  for (const std::string& name : carried_names) {
    s.results.columns.emplace_back(name_as_utf8(name, false, scratch));
    s.results.formats.push_back(nullptr);
    s.results.widths.push_back(16);
  }
  // The sheets' rows go to files of their own in the temporary folder, made here.
  const LibraryQuiet quiet;
  errno = 0;
  // The Results sheet comes first even when no loan is analysed, then the totals.
  s.sheet_for_row(s.results);
  if (totals) {
    s.totals = workbook_add_worksheet(s.book, "Totals");
    if (s.totals == nullptr) s.check(LXW_ERROR_CREATING_TMPFILE);
    if (s.totals != nullptr) s.all_sheets.push_back(s.totals);
  }
  if (s.schedule != ScheduleKind::None) s.sheet_for_row(s.schedule_sheets);
  s.error_number = errno;
  return s.failure == LXW_NO_ERROR;
}

bool XlsxBook::add_totals(const Totals& totals, const std::string& group_column) {
  State& s = *state_;
  lxw_worksheet* sheet = s.totals;
  if (sheet == nullptr) return true;
  const bool grouped = !group_column.empty();
  std::vector<std::string> columns{"totals"};
  if (grouped) columns.push_back(group_column);
  columns.emplace_back("loans");
  for (const std::string_view name : kTotalColumns) columns.emplace_back(name);
  std::string scratch;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const auto col = static_cast<lxw_col_t>(c);
    const bool amount = c + kTotalAmounts >= columns.size();
    s.check(worksheet_set_column(sheet, col, col, amount ? 18 : 12, amount ? s.money : nullptr));
    s.check(worksheet_write_string(
        sheet, 0, col, std::string(name_as_utf8(columns[c], false, scratch)).c_str(), s.header));
  }
  worksheet_freeze_panes(sheet, 1, 0);
  lxw_row_t row = 1;
  const auto write_row = [&](const char* kind, const std::string* value, const Sums& sums) {
    lxw_col_t col = 0;
    s.check(worksheet_write_string(sheet, row, col++, kind, nullptr));
    if (grouped) {
      const std::string text(name_as_utf8(value != nullptr ? *value : "", false, scratch));
      if (!text.empty()) s.check(worksheet_write_string(sheet, row, col, text.c_str(), nullptr));
      ++col;
    }
    s.check(worksheet_write_number(sheet, row, col++, static_cast<double>(sums.loans), nullptr));
    for (const CentsSum& sum : sums.amounts) {
      if (!sum.lost()) s.check(worksheet_write_number(sheet, row, col, sum.dollars(), nullptr));
      ++col;
    }
    ++row;
  };
  for (const auto& [value, sums] : totals.groups()) write_row("group", &value, sums);
  write_row("all", nullptr, totals.overall());
  return s.failure == LXW_NO_ERROR;
}

bool XlsxBook::add_result(const LoanOutcome& o, std::span<const std::string_view> carried) {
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
  // Carried fields are text as the book had them, UTF-8 mended: a loan number keeps its zeros.
  for (std::size_t c = 0; c < carried.size(); ++c) {
    if (carried[c].empty()) continue;
    const std::string text(name_as_utf8(carried[c], false, scratch));
    s.check(worksheet_write_string(sheet, row, static_cast<lxw_col_t>(kColumns + c), text.c_str(),
                                   nullptr));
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

std::string XlsxBook::failure() const {
  const State& s = *state_;
  return s.failure == LXW_NO_ERROR ? "" : s.message(s.error_number);
}

bool XlsxBook::finish(const OutputSink& out, std::string* error) {
  State& s = *state_;
  s.close_sheet(s.results);
  if (s.schedule != ScheduleKind::None) s.close_sheet(s.schedule_sheets);
  if (!s.sheets_written()) {
    *error = s.message(0);
    return false;
  }
  lxw_error closed;
  {
    const LibraryQuiet quiet;
    errno = 0;
    closed = workbook_close(s.book);
    if (closed != LXW_NO_ERROR) s.error_number = errno;
  }
  s.book = nullptr;
  if (s.failure == LXW_NO_ERROR) s.failure = closed;
  if (s.failure != LXW_NO_ERROR) {
    *error = s.message(s.error_number);
    return false;
  }
  if (lseek(s.fd, 0, SEEK_SET) != 0) {
    *error = s.message(errno);
    return false;
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = read(s.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = s.message(errno);
      return false;
    }
    if (n == 0) return true;
    if (!out(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace qv::batch
