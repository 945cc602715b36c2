// The batch program's command line: options, settings file, input and output files.
#include "batch/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>

#include "app/settings_file.h"
#include "batch/csv.h"
#include "batch/report_writer.h"
#include "batch/run.h"
#include "batch/totals.h"
#include "batch/xlsx_book.h"
#include "platform/command_line.h"
#include "platform/installed_files.h"
#include "platform/safe_file.h"

namespace qv::batch {

namespace {

constexpr const char* kProgram = "quorvant-batch";
// The ceiling store_jobs sets for --jobs. The default of one thread per core, filled in by
// batch_main, does not pass through it.
constexpr unsigned kMaxJobs = 1024;

// The usage text around the options' lines.
constexpr const char* kUsageIntro = R"(Usage: quorvant-batch [OPTIONS] [LOANS.CSV | -]

Analyses every loan of a CSV file, or of standard input when the file is "-" or
not given, as the analysis key of quorvant does, and writes one result row for
each loan.

Input: a header row naming the columns, in any order, then one loan per row:
  client_name, original_loan_amount, principal_remaining, payments_made,
  original_term, annual_rate, pi_payment, impounds, additional_principal, plan
A column left out, or a field left empty, counts as 0 (plan: B); but the
header must have annual_rate, original_loan_amount or principal_remaining,
and original_term or pi_payment (with original_term alone, also
original_loan_amount), or the run stops. Amounts are plain decimal numbers
with "." as the point (1234.56; no "$" or ","); annual_rate is a percentage
(6.5; with --rate-fraction 0.065); the two counts are whole numbers from
-32768 to 32767, also written with zero decimals (12.0); plan is B
(Bi-Weekly) or S (Semi-Monthly); client_name holds at most 40 characters
(Unicode code points, not bytes). A negative amount, rate or term is refused.
Fields may be quoted, with "" for a quote inside; lines end in LF or CRLF;
blank lines are skipped; an empty input stops the run. Any other column (a
loan number, a branch) is carried through: written after the result columns,
in its order, under its name, as text; --strict-columns refuses it instead.
The result columns of the batch's own output are known and left out, so that
the output reads back as the same loans. A quoted field may run over line
ends, but not past a line that is a row of the header's width on its own: the
quote is then refused on its own line and that line is read as the next row.
A field of more than 64 KiB, or a row of more than 1 MiB, is refused.
When no rate is 1 or more and some are above 0, a warning at the end names
--rate-fraction.
As the analysis key does, a pi_payment of 0 is computed from the loan amount,
rate and term, and a principal_remaining of 0 is derived from the loan amount
and payments_made (it is not copied from the loan amount).

Output: line (the input line of the loan's row), the loan's fields with the
filled-in values, the seven results of the analysis, and
  monthly_payoff_month, plan_payoff_month
      the month (1-360) in which each plan is paid off: the month its balance
      reaches 0, or the loan's last scheduled payment (its term less the
      payments made, at most month 360) when less than one P&I payment is left
      after it (the last payment takes it); empty (CSV) or null (JSON) when the
      plan is not paid off within 30 years
  plan_draft_fees
      draft_fee times the drafts drawn up to and including the plan's payoff
      month, or month 360 when it does not pay off: semi-monthly 2 a month;
      bi-weekly 26 a year, that is 26 x months / 12 rounded down
  net_interest_saved
      total_interest_saved - plan_draft_fees, both rounded to cents
  monthly_leftover
      the monthly plan's balance after month 360
  payoff_years_saved
      monthly_payoff_month - plan_payoff_month in years, one decimal; empty
      (null) when either plan is not paid off within 30 years
Then the carried columns. Names are read and written as UTF-8: an input that
is not UTF-8 has each row holding a bad byte refused (for a Windows-1252 book,
--encoding cp1252). Amounts have two decimals and no thousands separators;
lines end in LF (CRLF with --excel-csv, whose text cells that a spreadsheet
would take for a formula, those beginning with =, +, -, @, a tab or a CR,
begin with ' instead).
A closing line on standard error gives the rows read, analysed and refused and
the sum of net_interest_saved.

Options:
)";
constexpr const char* kUsageEnd = R"(
A refused row gets one line on standard error, input:line: column N (name):
reason, and no result row; the other rows go on. Exit status: 0 when every row
was analysed, 1 when any row was refused, 2 for a bad command line, an
unreadable or empty input, a header that cannot be used, or an output that
cannot be written (an existing --output is then left as it was).

Example:
  $ cat book.csv
  client_name,original_loan_amount,original_term,annual_rate,plan
  "Doe, Jane",100000,360,10,B
  $ quorvant-batch --format jsonl book.csv
  {"line":2,"client_name":"Doe, Jane","original_loan_amount":100000.00,...}
)";

// The whole text must be the number. "8" is stored; "8x" stops from_chars before the end, "-1" and
// an empty text are no unsigned number, and "99999999999" overflows, so each is refused with the
// reason in why. 0 is refused too, because batch_main reads a jobs value of 0 as not given and
// fills in the core count.
bool store_jobs(BatchOptions& options, const platform::OptionSpec&, const std::string& text,
                std::string& why) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxJobs) {
    why = "takes a number from 1 to " + std::to_string(kMaxJobs) + ", not '" + text + "'";
    return false;
  }
  options.jobs = value;
  return true;
}

using Option = platform::Option<BatchOptions>;

// In the order the usage text lists them.
constexpr Option kOptions[] = {
    {{"config", 0, "FILE",
      "lender settings from FILE (default: the first\n"
      "QUORVANT.CFG of the folder QUORVANT_DIR names, else the\n"
      "current one; $XDG_CONFIG_HOME/quorvant/, by default\n"
      "~/.config/quorvant/; /etc/quorvant/, or QUORVANT_DEFAULTS;\n"
      "else the built-in ones, with a warning)"},
     Option::text<&BatchOptions::config>},
    {{"format", 0, "csv|jsonl|xlsx",
      "CSV (default), one JSON object per line, or a\n"
      "workbook: a Results sheet of typed, formatted numbers\n"
      "under a frozen header row with filters (and, with\n"
      "--schedule, a Schedule sheet)"},
     Option::choice<&BatchOptions::format, OutputFormat::Csv, OutputFormat::JsonLines,
                    OutputFormat::Xlsx>},
    {{"spreadsheet-numbers", 0, nullptr,
      "amounts may be written \"$1,234.56\" and rates \"6.5%\",\n"
      "as a spreadsheet's CSV save writes them"},
     Option::flag<&BatchOptions::spreadsheet_numbers>},
    {{"rate-fraction", 0, nullptr,
      "annual_rate is a fraction of one, as a workbook holds\n"
      "it: 0.065 reads as 6.5 % (a rate written with \"%\"\n"
      "stays a percentage)"},
     Option::flag<&BatchOptions::rate_fraction>},
    {{"encoding", 0, "utf8|cp1252",
      "the input's characters: UTF-8 (default), or\n"
      "Windows-1252 (ANSI), read as UTF-8"},
     Option::choice<&BatchOptions::encoding, InputEncoding::Utf8, InputEncoding::Cp1252>},
    {{"truncate-names", 0, nullptr,
      "cut a client_name longer than 40 characters to them\n"
      "instead of refusing the row"},
     Option::flag<&BatchOptions::truncate_names>},
    {{"rejects", 0, "FILE",
      "also write every refused row to FILE, as CSV: line\n"
      "(of the fault), reason (as on standard error) and\n"
      "record (the row's text as read, without its line end;\n"
      "at most 1 MiB of it)"},
     Option::text<&BatchOptions::rejects_output>},
    {{"excel-csv", 0, nullptr,
      "CSV for a spreadsheet: a byte order mark, CRLF line\n"
      "ends, and text that would be a formula led by '"},
     Option::flag<&BatchOptions::excel_csv>},
    {{"strict-columns", 0, nullptr,
      "a column the batch does not know stops the run\n"
      "(status 2) instead of being carried through"},
     Option::flag<&BatchOptions::strict_columns>},
    {{"totals", 0, "FILE",
      "also write the totals of the analysed loans to FILE,\n"
      "in the output's format: loans, principal_remaining,\n"
      "both plans' interest, total_interest_saved,\n"
      "plan_draft_fees and net_interest_saved, to the cent,\n"
      "a row per group (--group-by), then one for all (not\n"
      "with xlsx, where they are the Totals sheet)"},
     Option::text<&BatchOptions::totals_output>},
    {{"group-by", 0, "COLUMN",
      "the totals by each value of COLUMN, a carried column\n"
      "such as a branch; with xlsx, a Totals sheet"},
     Option::text<&BatchOptions::group_by>},
    {{"schedule", 0, "yearly|monthly",
      "also write each loan's schedule: a row per year (the\n"
      "reports' figures) or per month (the simulation's):\n"
      "line, year or month, interest, principal and balance\n"
      "of both plans, plan_credit, equity_growth,\n"
      "interest_saved"},
     Option::choice<&BatchOptions::schedule, ScheduleKind::Yearly, ScheduleKind::Monthly>},
    {{"schedule-output", 0, "FILE",
      "the schedule's file, in the output's format (not with\n"
      "xlsx, where it is the Schedule sheet)"},
     Option::text<&BatchOptions::schedule_output>},
    {{"quiet", 'q', nullptr, "no closing line on standard error"},
     Option::flag<&BatchOptions::quiet>},
    {{"output", 0, "FILE",
      "write to FILE instead of standard output; it appears\n"
      "only once it is complete"},
     Option::text<&BatchOptions::output>},
    {{"reports", 0, "DIR",
      "also write each loan's printed report, the bytes the\n"
      "printer receives, to DIR/<line>-<client name>.prn"},
     Option::text<&BatchOptions::reports_dir>},
    {{"report", 0, "wide|narrow", "the report to write (default: wide)"},
     Option::choice<&BatchOptions::report, ReportKind::Wide, ReportKind::Narrow>},
    {{"report-format", 0, "prn|pdf",
      "the printer's bytes (default), or the client\n"
      "hand-out as a PDF in <line>-<name>.pdf (the report's\n"
      "own lines with QUORVANT_PDF=report)"},
     Option::choice<&BatchOptions::report_format, ReportFormat::Printer, ReportFormat::Pdf>},
    {{"jobs", 0, "N",
      "analyse on N threads (default: one per core); the\n"
      "output keeps the input's order"},
     store_jobs},
};
// Evaluated at build time, so an option table that fails the check does not compile.
static_assert(platform::options_complete<BatchOptions>(kOptions));

// The width of the usage text's option column: two spaces at least between an option and its help
// on one line, as help2man needs them.
constexpr std::size_t kOptionColumn = 23;

int usage_error(std::FILE* err, const std::string& why) {
  return platform::command_line_error(kProgram, why, err);
}

// Takes the error number as an argument, so the caller's errno is read before anything is printed.
// It returns kRunFailed, which lets a caller report and leave in one statement.
int fail(std::FILE* err, const std::string& what, int error) {
  std::fprintf(err, "%s: %s: %s\n", kProgram, what.c_str(), std::strerror(error));
  return kRunFailed;
}

// Judges combinations that the option table cannot check one option at a time. The first branch
// that matches sets the one message, and later branches lean on what earlier ones have ruled out,
// so their order matters.
bool options_fit_together(const BatchOptions& o, std::string& error) {
  const bool xlsx = o.format == OutputFormat::Xlsx;
  if (o.excel_csv && o.format != OutputFormat::Csv) {
    error = "--excel-csv is for CSV output";
  } else if (o.schedule == ScheduleKind::None && !o.schedule_output.empty()) {
    // Comes before the workbook branch: --format xlsx with --schedule-output but no --schedule
    // gets this message, and the later one is left for the case where a schedule was asked for.
    error = "--schedule-output needs --schedule yearly or monthly";
  } else if (o.schedule != ScheduleKind::None && !xlsx && o.schedule_output.empty()) {
    error = "--schedule needs --schedule-output FILE (with --format xlsx, the Schedule sheet)";
  } else if (xlsx && !o.schedule_output.empty()) {
    error =
        "with --format xlsx the schedule is the workbook's Schedule sheet: no --schedule-output";
  } else if (!o.schedule_output.empty() && o.schedule_output == o.output) {
    // With one name for both, the later commit would replace the file of the earlier one, and with
    // "-" for both the two tables would mix on standard output.
    error = "--schedule-output and --output name the same file";
  } else if (xlsx && !o.totals_output.empty()) {
    error = "with --format xlsx the totals are the workbook's Totals sheet: no --totals";
  } else if (!xlsx && !o.group_by.empty() && o.totals_output.empty()) {
    // A workbook needs no totals file for its groups, as batch_main turns the totals on from
    // --group-by alone there. In the other formats the totals have nowhere to go without --totals,
    // so the grouping would have no effect.
    error = "--group-by needs --totals FILE (with --format xlsx, the Totals sheet)";
  } else if (!o.totals_output.empty() &&
             (o.totals_output == o.output || o.totals_output == o.schedule_output)) {
    error = "--totals names the same file as --output or --schedule-output";
  } else if (!o.rejects_output.empty() &&
             (o.rejects_output == o.output || o.rejects_output == o.schedule_output)) {
    error = "--rejects names the same file as --output or --schedule-output";
  } else {
    return true;
  }
  return false;
}

// The closing summary: "12 rows read, 11 analysed, 1 refused; net interest saved 1234.56".
void print_summary(std::FILE* err, const RunCounts& counts) {
  const long long cents = counts.net_interest_saved_cents;
  // Subtracting from zero in unsigned arithmetic gives the magnitude even of the lowest long long,
  // which has no positive counterpart. The sign is printed apart because the division would lose
  // it: -5 cents has magnitude 5, which splits into 0 and 05 and is printed as -0.05.
  const unsigned long long magnitude = cents < 0 ? 0ULL - static_cast<unsigned long long>(cents)
                                                 : static_cast<unsigned long long>(cents);
  const long read = counts.loans + counts.failed;
  std::fprintf(err,
               "%s: %ld row%s read, %ld analysed, %ld refused; net interest saved %s%llu.%02llu\n",
               kProgram, read, read == 1 ? "" : "s", counts.loans, counts.failed,
               cents < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

// Opens `path` for one of the run's outputs, "-" standard output; a sink writing to it.
bool open_output(const std::string& path, int out_fd, platform::SafeFile& file,
                 std::string& write_error, OutputSink& sink) {
  // "-" leaves file unopened, and the commit loop in batch_main passes over files with a negative
  // descriptor. The sink writes each piece straight to out_fd, so standard output may already hold
  // results when a run fails later.
  if (path == "-") {
    sink = [&write_error, out_fd](std::string_view bytes) {
      if (platform::write_all(out_fd, bytes)) return true;
      write_error = std::string("standard output: ") + std::strerror(errno);
      return false;
    };
    return true;
  }
  if (!file.open(path, &write_error)) return false;
  // The sink holds references to file and write_error, so both must be alive whenever it is
  // called. The reason for a failed write lands in write_error, where batch_main finds it after
  // run_loans has returned.
  sink = [&file, &write_error](std::string_view bytes) { return file.write(bytes, &write_error); };
  return true;
}

// A folder the batch can read its settings from: it exists and can be searched. errno says why
// not (0 when it is not a folder).
bool is_usable_folder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  // A successful stat() leaves errno with whatever it held before. Zeroing it lets load_setup tell
  // a path that is not a folder, which has no error number, from a failed stat() or access().
  errno = 0;
  if (!S_ISDIR(st.st_mode)) return false;
  // Search permission is what opening a file by name inside the folder needs; permission to list
  // the folder is not asked for.
  if (access(path.c_str(), X_OK) != 0) return false;
  return true;
}

// The lender settings of `config`, or of the first settings file found (the working folder's, the
// user's, the branch's), else the built-in ones with a warning; false with the exit status when
// `config` cannot be read or QUORVANT_DIR names no usable folder.
bool load_setup(const std::string& config, std::FILE* err, SetupRecord& setup, int& status) {
  // Starts from the built-in record, so setup holds usable values on the path where no settings
  // file is found and nothing else is read into it.
  setup = make_builtin_setup();
  // replaced lists the fields that could not be used, and the loop at the end takes a name up to
  // the space after it: "a b " gives two warnings, an empty string none. settings_name is the file
  // those warnings point to.
  std::string settings_name = config, replaced;
  if (!config.empty()) {
    struct stat st {};
    // A file named with --config has to work: a failure here ends the run, with no falling back to
    // the places searched otherwise. stat() comes first so that a missing file is reported with
    // its system error, and a folder or device as a bad command line.
    if (stat(config.c_str(), &st) != 0) {
      status = fail(err, config, errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      status = usage_error(err, config + " is not a settings file");
      return false;
    }
    const SettingsResult read = read_settings_file(config.c_str(), setup);
    if (!read.ok) {
      status = fail(err, config, read.error);
      return false;
    }
    replaced = read.replaced;
  } else {
    const std::string folder = platform::working_folder_setting();
    // An empty setting goes on to the search, but a folder that is named and unusable stops the
    // run. Passing over it would take the settings from another place without a word.
    if (!folder.empty() && !is_usable_folder(folder)) {
      status = usage_error(err, "QUORVANT_DIR " + folder + ": " +
                                    (errno != 0 ? std::strerror(errno) : "not a folder"));
      return false;
    }
    // An empty read_from means that the search found no file, which is worth a warning but does
    // not stop the run.
    settings_name = choose_settings_file(settings_places(folder)).read_from;
    if (settings_name.empty()) {
      // Once, so that the sample letterhead never reaches a client unseen.
      std::fprintf(err,
                   "%s: warning: no settings file (%s, %s or %s): the built-in sample settings "
                   "are used\n",
                   kProgram, settings_places(folder).working.c_str(),
                   settings_places(folder).user.c_str(), settings_places(folder).system.c_str());
    } else {
      replaced = read_settings_file(settings_name.c_str(), setup).replaced;
    }
  }
  // Named one by one, so that whoever keeps the settings file knows what to mend.
  for (std::size_t at = 0, end; (end = replaced.find(' ', at)) != std::string::npos; at = end + 1)
    std::fprintf(err, "%s: %s: %s cannot be used; the built-in value is used instead\n", kProgram,
                 settings_name.c_str(), replaced.substr(at, end - at).c_str());
  return true;
}

// Whether a report can be made in `dir`: a file of this run's is made there and removed. False
// with errno set when it cannot.
bool reports_folder_writable(const std::string& dir, std::string* why) {
  platform::SafeFile probe;
  // Making a real file shows more than the permission bits would, for one that the file system has
  // room for a new file. errno is set from the probe's own code because batch_main prints its
  // message from errno.
  if (!probe.open(dir + "/quorvant-batch", why)) {
    errno = probe.error_code();
    return false;
  }
  probe.discard();
  return true;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  // A missing path and a path that is not a folder give the same answer. A link to a folder counts
  // as one, since stat() follows links.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The one table behind both the usage text and the parser, so an option added to it is listed and
// accepted together.
std::span<const Option> batch_options() {
  return kOptions;
}

const std::string& usage_text() {
  // Built on the first call and kept for the rest of the program, since callers get a reference
  // that must stay valid.
  static const std::string text =
      kUsageIntro + platform::option_help(batch_options(), kOptionColumn) + kUsageEnd;
  return text;
}

// Works in three steps: split the command line, take the operand, then store the option values and
// check how they fit together. It stops at the first problem with the reason in error; options may
// then be partly filled, so the caller must not go on with them.
bool parse_options(int argc, const char* const* argv, BatchOptions& options, std::string& error) {
  platform::CommandLine line;
  if (!platform::parse_command_line(argc, argv, batch_options(), line, error)) return false;
  options.help = line.help;
  options.version = line.version;
  if (line.operands.size() > 1) {
    error = "more than one input file";
    return false;
  }
  if (!line.operands.empty()) {
    // No operand leaves options.input at its default. An empty one is refused rather than read as
    // not given, since a script with an unset variable can pass one by accident.
    if (line.operands[0].empty()) {
      error = "an empty input file name";
      return false;
    }
    options.input = line.operands[0];
  }
  // The order matters: the combinations can be judged only once the values are stored, and a value
  // that cannot be stored is reported first.
  return platform::store_options(batch_options(), line, options, error) &&
         options_fit_together(options, error);
}

// Command line, settings, report folder and terminal are checked before the input is opened, and
// the outputs are opened before the first loan is read, so those failures come before any
// analysis. After run_loans come the totals, the end of the workbook and the commits, each skipped
// once status is kRunFailed. in_fd and out_fd belong to the caller and are not closed here.
int batch_main(int argc, const char* const* argv, int in_fd, int out_fd, std::FILE* err) {
  BatchOptions options;
  std::string why;
  if (!parse_options(argc, argv, options, why)) return usage_error(err, why);
  // Tested before the settings are loaded, so the help can be had without a usable settings file.
  // A command line with an error has already returned by now and gets its message instead of the
  // help.
  if (options.help || options.version) {
    const std::string text = options.help ? usage_text() : platform::version_text(kProgram);
    return platform::write_all(out_fd, text) ? kAllRowsDone : fail(err, "standard output", errno);
  }

  SetupRecord setup;
  // load_setup has printed the reason by the time it returns false, so the status it chose is
  // passed on as it is.
  if (int status = 0; !load_setup(options.config, err, setup, status)) return status;

  if (!options.reports_dir.empty() && !is_directory(options.reports_dir))
    return usage_error(err, "--reports " + options.reports_dir + " is not a folder");
  // A workbook is bytes for a file, not for the eyes.
  if (options.format == OutputFormat::Xlsx && options.output == "-" && isatty(out_fd) == 1)
    return usage_error(err,
                       "--format xlsx writes a workbook, not text for a terminal: give --output "
                       "FILE or redirect standard output");
  if (!options.reports_dir.empty()) {
    // Once here, rather than for every loan: a folder the reports cannot go into.
    std::string why;
    if (!reports_folder_writable(options.reports_dir, &why))
      return fail(err, "--reports " + options.reports_dir, errno);
    // Runs after the probe has shown that the folder can be written to and before run_loans
    // starts, so it does not meet reports of this run.
    remove_abandoned_reports(options.reports_dir);
  }

  // The options filled in the run's settings; what they leave is the program's to fill.
  RunSettings& settings = options;
  // settings is the same object as options, seen through its base, so these lines change what
  // run_loans is given. Totals are gathered when they have somewhere to go: the --totals file, or
  // in a workbook the sheet that --group-by asks for.
  settings.totals = !options.totals_output.empty() ||
                    (options.format == OutputFormat::Xlsx && !options.group_by.empty());
  // hardware_concurrency() may return 0 when the count is not known, so the result is raised to at
  // least 1. A value stored from --jobs is never 0 and is kept.
  if (settings.jobs == 0) settings.jobs = std::max(1u, std::thread::hardware_concurrency());
  // Depends on err rather than out_fd: it is true when the results go to a file and the messages
  // to a terminal, and false when the messages go to a log.
  settings.progress = isatty(fileno(err)) == 1;

  int input = in_fd;
  // -1 means that the input is the caller's in_fd. give_up and the close after run_loans test for
  // it, so that they close just a file opened here by name.
  int opened = -1;
  if (options.input != "-") {
    opened = open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return fail(err, options.input, errno);
    input = opened;
    settings.input_name = options.input;
  }
  struct stat st {};
  // Asked of the descriptor, so a file redirected to standard input has its size taken too. A pipe
  // or terminal has no useful size, and input_bytes then keeps its default.
  if (fstat(input, &st) == 0 && S_ISREG(st.st_mode))
    settings.input_bytes = static_cast<std::uint64_t>(st.st_size);

  // The outputs as files that appear only once whole; a failure leaves what was there. A
  // device or FIFO named as an output is written into as standard output would be.
  // Each also removes the temporary files that killed runs left beside it.
  constexpr platform::SafeFileOptions kOutput{.into_special = true, .remove_abandoned = true};
  platform::SafeFile output(kOutput), schedule_file(kOutput), totals_file(kOutput),
      rejects_file(kOutput);
  // Shared by the sinks, the opening steps and the end of the run. Whichever fails leaves its
  // reason here, and a text that is not empty is printed once, by give_up or just before the
  // summary.
  std::string write_error;
  OutputSink sink;
  const auto give_up = [&] {
    if (opened >= 0) close(opened);
    std::fprintf(err, "%s: %s\n", kProgram, write_error.c_str());
    return kRunFailed;
  };
  // The outputs are opened after the input, so an input name that cannot be opened creates no
  // output file.
  if (!open_output(options.output, out_fd, output, write_error, sink)) return give_up();
  if (!options.schedule_output.empty() &&
      !open_output(options.schedule_output, out_fd, schedule_file, write_error,
                   settings.schedule_out))
    return give_up();
  OutputSink totals_sink;
  if (!options.totals_output.empty() &&
      !open_output(options.totals_output, out_fd, totals_file, write_error, totals_sink))
    return give_up();
  if (!options.rejects_output.empty() &&
      !open_output(options.rejects_output, out_fd, rejects_file, write_error, settings.rejects))
    return give_up();
  XlsxBook book;
  if (options.format == OutputFormat::Xlsx) {
    if (!book.open(options.schedule, &write_error)) return give_up();
    // Marks a workbook run for the rest of the function: the totals go into a sheet rather than
    // through totals_sink, and finish() has to follow before the commit.
    settings.table = &book;
  }

  CsvReader reader(input);
  // Set before run_loans reads through the reader, so that no row is taken in the default
  // encoding.
  reader.set_encoding(settings.encoding);
  RunCounts counts;
  // A run with refused rows returns a status other than kRunFailed, so its outputs are still
  // finished and moved into place. kRunFailed skips those steps and leaves the files uncommitted.
  int status = run_loans(reader, setup, settings, sink, err, &counts);
  if (opened >= 0) close(opened);
  // Asks the book for its reason only when no sink has left one, so that the message of a failed
  // write is not overwritten.
  if (status == kRunFailed && settings.table != nullptr && write_error.empty())
    write_error = book.failure();
  if (status != kRunFailed && settings.totals) {
    // A loss in any group is one in the overall row too.
    bool lost = false;
    for (const CentsSum& sum : counts.totals.overall().amounts) lost = lost || sum.lost();
    // A lost sum is only a warning: status stays as it is and the totals are still written.
    if (lost)
      std::fprintf(err, "%s: totals: a sum passes 10^34 dollars and is left empty\n", kProgram);
    // In the other branch totals_sink is sure to be set: without a workbook, settings.totals comes
    // from --totals alone, and that file was opened above.
    if (settings.table != nullptr) {
      if (!book.add_totals(counts.totals, counts.group_column)) {
        write_error = book.failure();
        status = kRunFailed;
      }
    } else {
      // The totals are a file of their own and need their own mark at the start.
      // options_fit_together lets --excel-csv through for CSV alone, so the other formats get an
      // empty string.
      const std::string byte_order_mark = options.excel_csv ? "\xEF\xBB\xBF" : "";
      const std::string text = (options.format == OutputFormat::Csv ? byte_order_mark : "") +
                               totals_text(counts.totals, options.format, counts.group_column,
                                           line_end(settings), options.excel_csv);
      // A failed write has already put its reason in write_error through the sink, so setting the
      // status is enough.
      if (!totals_sink(text)) status = kRunFailed;
    }
  }
  // Comes after add_totals, so that the Totals sheet is part of the book, and before the commits,
  // because the workbook's bytes go through sink into the output file that is about to be moved
  // into place.
  if (status != kRunFailed && settings.table != nullptr && !book.finish(sink, &write_error))
    status = kRunFailed;
  // A negative descriptor means an output that was not asked for or that goes to standard output.
  // The first commit that fails sets kRunFailed, and the test on status then holds back the files
  // after it in the list.
  for (platform::SafeFile* file : {&output, &schedule_file, &totals_file, &rejects_file})
    if (status != kRunFailed && file->fd() >= 0 && !file->commit(&write_error)) status = kRunFailed;
  if (!write_error.empty()) std::fprintf(err, "%s: %s\n", kProgram, write_error.c_str());
  // Printed after the commits, so the summary does not announce a run whose files failed to reach
  // their place. --quiet drops this line but not the messages above it.
  if (status != kRunFailed && !options.quiet) print_summary(err, counts);
  return status;
}

}  // namespace qv::batch
