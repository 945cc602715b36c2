// Bytes the terminal backend writes: one changed cell with a cursor move, and whole screens.
//
// Run without arguments it starts itself with --draw in a pseudo-terminal (xterm-256color,
// 80 x 25), steps the drawing side through its cases with keys and counts what arrives.
// It fails when a character typed into a field takes more than 32 bytes or a full screen
// more than 12 KB.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/pty_session.h"
#include "platform/terminal.h"
#include "screen/console.h"
#include "screen/keyboard.h"

namespace {

constexpr std::size_t kCellLimit = 32;
constexpr std::size_t kScreenLimit = 12 * 1024;

// A form as the program shows them: framed, a title, labels and grey fields.
void draw_form() {
  qv::text_attr = 0x1B;
  qv::clear_screen();
  qv::draw_box(1, 1, 25, 80);
  qv::put_field(2, 28, 24, "FIRST STREET MORTGAGE CO");
  const char* labels[] = {"Client name",
                          "Original loan amount",
                          "Payments made to date",
                          "Principal remaining",
                          "Original term (months)",
                          "Annual interest rate",
                          "P & I payment",
                          "Impounds",
                          "Additional principal",
                          "Payment plan"};
  const char* values[] = {"Jane Q. Sample", "150,000.00", "36",     "142,312.57", "360",
                          "7.250",          "1,023.27",   "215.00", "0.00",       "B"};
  for (int i = 0; i < 10; ++i) {
    qv::text_attr = 0x1B;
    qv::put_field(5 + 2 * i, 6, 24, labels[i]);
    qv::text_attr = 0x70;
    qv::put_field(5 + 2 * i, 32, i == 0 ? 30 : 12, values[i]);
  }
  qv::text_attr = 0x1E;
  qv::put_field(24, 3, 76, "F2 Setup   F3 Blank entry   F9 Analyse   Esc Leave the program");
  qv::set_cursor(5, 32);
}

// A different screen over all of it: a results table in other colours.
void draw_results() {
  qv::text_attr = 0x17;
  qv::clear_screen();
  qv::text_attr = 0x1F;
  qv::draw_box(1, 1, 25, 80);
  qv::put_field(2, 25, 30, "RESULTS OF THE BI-WEEKLY PLAN");
  for (int r = 0; r < 18; ++r) {
    char line[80];
    std::snprintf(line, sizeof line, " %2d   %12.2f   %12.2f   %12.2f   %10.2f", r + 1,
                  150000.0 - r * 4123.17, 10412.5 - r * 301.2, 2045.33 + r * 17.5, r * 99.99);
    qv::text_attr = r % 2 ? 0x17 : 0x1F;
    qv::put_field(4 + r, 3, 74, line);
  }
  qv::text_attr = 0x4F;
  qv::put_field(23, 3, 30, " Interest saved: 41,225.18 ");
  qv::set_cursor(26, 1);
}

int draw() {
  return qv::platform::run_in_terminal([] {
    draw_form();
    for (;;) {
      const int key = qv::get_key() & 0xFF;
      if (key == 'a') {  // one character typed into a field: the cursor moves on with it
        qv::text_attr = 0x70;
        qv::put_field(5, 32, 1, "K");
        qv::set_cursor(5, 33);
      } else if (key == 'b') {  // one cell elsewhere, and the cursor to another field
        qv::text_attr = 0x70;
        qv::put_field(13, 40, 1, "9");
        qv::set_cursor(19, 32);
      } else if (key == 'c') {
        draw_results();
      } else if (key == 'q') {
        return 0;
      }
    }
  });
}

struct Figure {
  const char* what;
  std::size_t bytes;
  std::size_t limit;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--draw") == 0) return draw();

  using namespace qv::e2e;
  PtySession s(argv[0], {"--draw"});
  if (!s.wait_for_text(2, "FIRST STREET MORTGAGE CO")) {
    std::fprintf(stderr, "the drawing side did not start:\n%s", s.screen_text().c_str());
    return 1;
  }
  s.settle();
  std::vector<Figure> figures;
  figures.push_back({"first paint of a form (screen set up included)", s.output_bytes(), 0});
  auto step = [&](const char* key, const char* what, std::size_t limit) {
    const std::size_t before = s.output_bytes();
    s.send(key);
    s.settle();
    figures.push_back({what, s.output_bytes() - before, limit});
  };
  step("a", "one cell typed into a field, cursor after it", kCellLimit);
  // No limit: curses ends every update by putting the terminal back to normal attributes
  // (14 bytes here), which a cell in a colour of its own then needs on top of the two moves.
  step("b", "one cell changed, cursor moved to another field", 0);
  step("c", "a different full screen over the form", kScreenLimit);
  {
    const std::size_t before = s.output_bytes();
    s.resize(26, 81);  // a resize repaints everything from a cleared terminal
    s.settle();
    figures.push_back(
        {"full repaint of that screen after a resize", s.output_bytes() - before, kScreenLimit});
  }
  s.send("q");
  const auto status = s.wait_exit();

  bool ok = status && status->exited && status->code == 0;
  std::printf("Bytes written to an xterm-256color terminal:\n");
  for (const Figure& f : figures) {
    const bool over = f.limit != 0 && f.bytes > f.limit;
    ok = ok && !over;
    if (f.limit != 0) {
      std::printf("  %7zu  %s (at most %zu)%s\n", f.bytes, f.what, f.limit,
                  over ? "  TOO MANY" : "");
    } else {
      std::printf("  %7zu  %s\n", f.bytes, f.what);
    }
  }
  return ok ? 0 : 1;
}
