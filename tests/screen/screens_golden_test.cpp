// The shipped screen file: each screen against its golden text, the areas the program writes
// into, and sources -> screen file -> sources -> screen file giving the same bytes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "screen/scn_source.h"
#include "screen/screen_file.h"
#include "tests/screen/shipped_screens.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ShippedScreens : public testing::ShippedScreenFileTest {
 protected:
  // 25 rows of text, then each row's attributes as runs: "05 1B*3 70*40 1B*37".
  std::string render() {
    std::string out;
    for (int r = 0; r < 25; ++r) {
      std::string line;
      for (int c = 0; c < 80; ++c)
        platform::append_utf8(line, platform::cp437_to_unicode(screen().char_at(r, c)));
      out += line + "\n";
    }
    out += "attributes\n";
    for (int r = 0; r < 25; ++r) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d", r + 1);
      out += buf;
      for (int c = 0; c < 80;) {
        int n = 1;
        while (c + n < 80 && screen().attr_at(r, c + n) == screen().attr_at(r, c)) ++n;
        std::snprintf(buf, sizeof buf, " %02X*%d", screen().attr_at(r, c), n);
        out += buf;
        c += n;
      }
      out += "\n";
    }
    return out;
  }
};

TEST_F(ShippedScreens, MatchTheirGoldenText) {
  for (int n = 1; n <= 7; ++n) {
    // Over a screen full of something else: every shipped screen paints every cell.
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) screen().put(r, c, '#', 0x4F);
    ASSERT_EQ(show_screen(handle_, n), 0);
    const std::string shown = render();
    const fs::path golden = fs::path(QV_GOLDEN_DIR) / ("screen" + std::to_string(n) + ".txt");
    if (std::getenv("QV_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << shown;
    const Bytes want = read_bytes(golden);
    EXPECT_EQ(shown, std::string(want.begin(), want.end())) << "screen " << n << "\n" << shown;
  }
}

// Where the program writes fields and figures: each area must be blank in the attribute it is
// written in, and a field area must end exactly at its own columns.
TEST_F(ShippedScreens, LeaveRoomWhereTheProgramWrites) {
  const struct {
    int screen, row, col, width;
    uint8_t attr;
  } areas[] = {
      // Loan entry: the ten fields, the plan choice area and the two payment figures.
      {1, 5, 29, 40, 0x70},
      {1, 7, 49, 11, 0x70},
      {1, 8, 57, 3, 0x70},
      {1, 10, 49, 11, 0x70},
      {1, 12, 57, 3, 0x70},
      {1, 13, 54, 6, 0x70},
      {1, 15, 51, 9, 0x70},
      {1, 16, 51, 9, 0x70},
      {1, 17, 51, 9, 0x70},
      {1, 19, 49, 14, 0x70},
      {1, 21, 49, 14, 0x1B},
      {1, 22, 49, 14, 0x1B},
      // Results: six amounts centred on their columns, room for 17 characters each.
      {2, 9, 26 - 8, 17, 0x1B},
      {2, 9, 59 - 8, 17, 0x1B},
      {2, 13, 23 - 8, 17, 0x1B},
      {2, 13, 58 - 8, 17, 0x1B},
      {2, 17, 41 - 8, 17, 0x1B},
      {2, 21, 41 - 8, 17, 0x1B},
      {7, 9, 26 - 8, 17, 0x1B},
      {7, 9, 59 - 8, 17, 0x1B},
      {7, 13, 23 - 8, 17, 0x1B},
      {7, 13, 58 - 8, 17, 0x1B},
      {7, 17, 41 - 8, 17, 0x1B},
      {7, 21, 41 - 8, 17, 0x1B},
      // Settings: fee, credit rate, then the wide and the narrow report.
      {4, 9, 49, 6, 0x70},
      {4, 11, 55, 6, 0x70},
      {4, 16, 18, 3, 0x70},
      {4, 17, 18, 3, 0x70},
      {4, 18, 18, 20, 0x70},
      {4, 19, 18, 5, 0x70},
      {4, 16, 57, 3, 0x70},
      {4, 17, 57, 3, 0x70},
      {4, 18, 57, 20, 0x70},
      {4, 19, 57, 5, 0x70},
      // Letterhead lines.
      {6, 12, 24, 50, 0x70},
      {6, 13, 24, 50, 0x70},
      {6, 14, 24, 50, 0x70},
      {6, 15, 24, 50, 0x70},
      // The letterhead title, centred on row 2 of every screen.
      {1, 2, 2, 78, 0x1B},
      {2, 2, 2, 78, 0x1B},
      {3, 2, 2, 78, 0x1B},
      {4, 2, 2, 78, 0x1B},
      {5, 2, 2, 78, 0x1B},
      {6, 2, 2, 78, 0x1B},
      {7, 2, 2, 78, 0x1B},
  };
  for (const auto& a : areas) {
    show_screen(handle_, a.screen);
    const std::string where = "screen " + std::to_string(a.screen) + " row " +
                              std::to_string(a.row) + " col " + std::to_string(a.col);
    EXPECT_EQ(text_at(a.row, a.col, a.width), std::string(a.width, ' ')) << where;
    EXPECT_TRUE(attrs_are(a.row, a.col, a.width, a.attr)) << where;
    if (a.attr == 0x70) {
      EXPECT_NE(attr_at(a.row, a.col - 1), 0x70) << where;
      EXPECT_NE(attr_at(a.row, a.col + a.width), 0x70) << where;
    }
  }
}

TEST(ScreenSources, BuildTheShippedFileAndSurviveADump) {
  Bytes built;
  std::string error;
  ASSERT_TRUE(scn::compile_folder(QV_SCREEN_SOURCES, built, error)) << error;
  EXPECT_EQ(built, read_bytes(QV_SCREEN_FILE));

  const fs::path dir = fs::temp_directory_path() / ("qv-scn-dump-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(scn::dump_to_folder({built.data(), built.size()}, dir.string(), error)) << error;
  EXPECT_TRUE(fs::exists(dir / "01-entry.scr"));
  Bytes again;
  ASSERT_TRUE(scn::compile_folder(dir.string(), again, error)) << error;
  EXPECT_EQ(again, built);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
