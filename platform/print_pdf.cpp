// PDF hand-outs as files or as print queue jobs: each job's document, and the name it is kept
// under. The PDF library is opened with the first PDF job, so that other runs never load it.
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/file_name.h"
#include "platform/print_dest.h"
#include "platform/print_pdf_chart.h"
#include "platform/print_pdf_handout.h"
#include "platform/print_pdf_layout.h"
#include "platform/print_pdf_library.h"
#include "platform/safe_file.h"

namespace qv::platform {

namespace {

// Keeps the library's first error for the message: later ones tend to follow from it.
void error_handler(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* first = static_cast<HPDF_STATUS*>(data);
  if (*first == 0) *first = error ? error : detail;
}

enum class Rendered { Document, Nothing, Failed };

// Whether the lender asked for the report's own lines in a PDF rather than the hand-out.
bool report_pages_wanted() {
  const char* wanted = std::getenv("QUORVANT_PDF");
  return wanted != nullptr && strcasecmp(wanted, "report") == 0;
}

// Whether the job was offered every byte of its report: a stopped report makes no hand-out.
bool whole_report_sent(const ReportText& report, const std::string& bytes) {
  const std::string stream = report_stream(report);
  return bytes.size() >= stream.size() && bytes.compare(0, stream.size(), stream) == 0;
}

// The job's PDF: the client's hand-out, or the pages of the report's lines that were sent and
// its chart.
Rendered render_pdf(const Hpdf& h, const PrintJobInfo& info, const std::string& bytes, Paper paper,
                    std::string* pdf_bytes, std::string* error) {
  const bool wide = info.kind == ReportKind::Wide;
  const bool handout = info.handout.has_value() && !report_pages_wanted();
  const std::vector<std::string> lines = sent_lines(info.report, bytes);
  if (lines.empty()) return Rendered::Nothing;
  if (handout && !whole_report_sent(info.report, bytes)) return Rendered::Nothing;
  const int columns = text_columns(wide, info.report.width, lines);

  HPDF_STATUS failure = 0;
  HPDF_Doc pdf = h.HPDF_New(error_handler, &failure);
  if (!pdf) {
    if (error) *error = "cannot make a PDF";
    return Rendered::Failed;
  }
  h.HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
  h.HPDF_SetInfoAttr(pdf, HPDF_INFO_CREATOR, "quorvant");
  std::string title = handout ? page_text(info.handout->title)
                      : wide  ? "Wide report"
                              : "Narrow report";
  if (!info.client_name.empty()) title += " - " + page_text(info.client_name);
  h.HPDF_SetInfoAttr(pdf, HPDF_INFO_TITLE, title.c_str());
  const char* encoding = "WinAnsiEncoding";  // ASCII as itself, and the Latin letters
  const Fonts fonts{h.HPDF_GetFont(pdf, "Courier", encoding),
                    h.HPDF_GetFont(pdf, "Helvetica", encoding),
                    h.HPDF_GetFont(pdf, "Helvetica-Bold", encoding)};

  if (handout) {
    draw_handout(h, pdf, paper, wide, fonts, *info.handout, info.chart);
  } else {
    const Sheet s = sheet(paper, wide);
    const TextLayout layout = text_layout(s, columns);
    const auto per_page = static_cast<std::size_t>(layout.lines_per_page);
    for (std::size_t from = 0; from < lines.size(); from += per_page)
      draw_text_page(h, pdf, s, fonts, layout, lines, from,
                     std::min(per_page, lines.size() - from));
    if (info.chart) draw_chart_page(h, pdf, s, fonts, *info.chart);
  }

  if (failure == 0 && h.HPDF_SaveToStream(pdf) == HPDF_OK) {
    pdf_bytes->resize(h.HPDF_GetStreamSize(pdf));
    auto size = static_cast<HPDF_UINT32>(pdf_bytes->size());
    h.HPDF_ResetStream(pdf);
    h.HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(pdf_bytes->data()), &size);
    pdf_bytes->resize(size);
  }
  h.HPDF_Free(pdf);
  if (failure != 0 || pdf_bytes->empty()) {
    if (error) {
      char code[64];
      std::snprintf(code, sizeof code, "cannot make the PDF (error %04X)",
                    static_cast<unsigned>(failure));
      *error = code;
    }
    return Rendered::Failed;
  }
  return Rendered::Document;
}

bool ends_with_pdf(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".pdf") == 0;
}

class PdfFileDestination : public SpoolingDestination {
 public:
  explicit PdfFileDestination(std::string path) : path_(std::move(path)) {}
  ~PdfFileDestination() override { discard_temp(); }

 protected:
  bool begin_job(const PrintJobInfo& info, std::string* error) override {
    discard_temp();
    hpdf_ = load_hpdf(error);
    if (!hpdf_) return false;
    paper_ = paper_from_environment();
    if (path_.empty()) return fail(error, ENOENT);
    struct stat st {};
    folder_ = path_.back() == '/' || (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (folder_) stem_ = folder_name(info);
    // Hidden and without the .pdf ending, so that a half-written PDF is never taken for one.
    if (!file_.open(candidate(1))) return fail(error, file_.error_code());
    return true;
  }

  bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                   std::string* error) override {
    if (file_.fd() < 0 || !hpdf_) return true;
    std::string pdf;
    const Rendered rendered = render_pdf(*hpdf_, info, bytes, paper_, &pdf, error);
    if (rendered != Rendered::Document) {
      discard_temp();
      return rendered == Rendered::Nothing;
    }
    if (!file_.write(pdf)) return fail(error, file_.error_code());
    for (int n = 1; n < 1000; ++n) {
      const std::string name = candidate(n);
      if (file_.commit_as(name)) {
        delivered_ = {Delivery::Saved, name.substr(name.rfind('/') + 1)};
        return true;
      }
      if (file_.error_code() != EEXIST) return fail(error, file_.error_code());
    }
    return fail_and_discard(error, EEXIST);
  }

 private:
  // Client, report and time: Jane-Doe_wide_2026-12-22_1530-05.
  static std::string folder_name(const PrintJobInfo& info) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return pdf_job_stem(client_file_name(cp437_to_utf8(info.client_name)), info.kind, local);
  }

  // The n-th name to try: the plain one, then -2, -3 ... before the ending.
  std::string candidate(int n) const {
    // Appended rather than "-" + to_string(n): GCC 12 at -O3 sees a false overlap in the latter.
    std::string suffix;
    if (n > 1) {
      suffix = "-";
      suffix += std::to_string(n);
    }
    if (folder_) return path_ + (path_.back() == '/' ? "" : "/") + stem_ + suffix + ".pdf";
    if (ends_with_pdf(path_))
      return path_.substr(0, path_.size() - 4) + suffix + path_.substr(path_.size() - 4);
    return path_ + suffix;
  }

  bool fail(std::string* error, int code) const {
    if (error) *error = path_ + ": " + std::strerror(code);
    return false;
  }
  bool fail_and_discard(std::string* error, int code) {
    discard_temp();
    return fail(error, code);
  }

  void discard_temp() { file_.discard(); }

  std::string path_;
  const Hpdf* hpdf_ = nullptr;
  Paper paper_ = Paper::Letter;
  bool folder_ = false;
  std::string stem_;
  SafeFile file_{SafeFileOptions{.replace = false, .follow_links = false}};
};

// The same document as a PDF job on a print queue.
class PdfQueueDestination : public SpoolingDestination {
 public:
  explicit PdfQueueDestination(const std::string& queue)
      : queue_(make_queue_destination(queue, "application/pdf")) {}

 protected:
  bool begin_job(const PrintJobInfo& info, std::string* error) override {
    hpdf_ = load_hpdf(error);
    if (!hpdf_) return false;
    paper_ = paper_from_environment();
    return queue_->open_job(info, error);
  }

  bool deliver_job(const PrintJobInfo& info, const std::string& bytes,
                   std::string* error) override {
    std::string pdf;
    const Rendered rendered =
        hpdf_ ? render_pdf(*hpdf_, info, bytes, paper_, &pdf, error) : Rendered::Nothing;
    if (rendered == Rendered::Failed) pdf.clear();
    for (char c : pdf) queue_->put_byte(static_cast<uint8_t>(c));
    std::string queue_error;
    const bool sent = queue_->close_job(&queue_error);  // an empty job sends nothing
    if (rendered == Rendered::Failed) return false;
    if (!sent && error) *error = queue_error;
    if (sent) delivered_ = queue_->delivered_to();
    return sent;
  }

 private:
  std::unique_ptr<PrintDestination> queue_;
  const Hpdf* hpdf_ = nullptr;
  Paper paper_ = Paper::Letter;
};

}  // namespace

std::unique_ptr<PrintDestination> make_pdf_destination(const std::string& path) {
  return std::make_unique<PdfFileDestination>(path);
}

std::unique_ptr<PrintDestination> make_pdf_queue_destination(const std::string& queue) {
  return std::make_unique<PdfQueueDestination>(queue);
}

}  // namespace qv::platform
