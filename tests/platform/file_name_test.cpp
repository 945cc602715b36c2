// The one rule that turns a client's name into a file name part, case by case.
#include "platform/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace qv::platform {
namespace {

TEST(ClientFileName, KeepsLettersAndDigitsAndJoinsTheRestWithOneHyphen) {
  using namespace std::string_literals;
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"Jane Doe", "Jane-Doe"},
      {"Pe\u00f1a M\u00fcller", "Pe\u00f1a-M\u00fcller"},
      {"Dana & Lee Whitcombe", "Dana-Lee-Whitcombe"},
      {"  O'Brien-Smith / #2 ", "O-Brien-Smith-2"},
      {"Mr. J. Smith 3rd", "Mr-J-Smith-3rd"},
      {"-rf --all", "rf-all"},
      // Other scripts stay as they are, accents written as a base and a mark too.
      {"\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432",
       "\u0418\u0432\u0430\u043d-\u041f\u0435\u0442\u0440\u043e\u0432"},
      {"\u03a3\u03bf\u03c6\u03af\u03b1", "\u03a3\u03bf\u03c6\u03af\u03b1"},
      {"\u738b\u5c0f\u660e", "\u738b\u5c0f\u660e"},
      {"Zoe\u0308 Lee", "Zoe\u0308-Lee"},
      {"\u0661\u0662\u0663", "\u0661\u0662\u0663"},  // Arabic-Indic digits
      // Nothing that changes what a path does.
      {"../../etc/passwd", "etc-passwd"},
      {".hidden", "hidden"},
      {"..", "client"},
      {"a/b\\c", "a-b-c"},
      {"a\0b"s, "a-b"},
      {"a\tb\r\nc\x1b\x7f", "a-b-c"},
      {"a\u0085b", "a-b"},         // a control character above ASCII
      {"\u202eabc\u202c", "abc"},  // a right-to-left override
      {"a\u200bb", "a-b"},         // a zero-width space
      {"a\u00a0b\u3000c", "a-b-c"},
      {"\u00bd \u00a3 \u00b0 \u2122 \u2502", "client"},  // signs are no letters
      {"a\u2215b\uff0fc", "a-b-c"},                      // nor are slashes that look like '/'
      // Bytes that are not UTF-8: strays, overlong forms of '/' and '.', surrogates, a cut end.
      {"a\xff"
       "b",
       "a-b"},
      {"\xc0\xaf\xe0\x80\xae", "client"},
      {"x\xed\xa0\x80y", "x-y"},
      {"ab\xc3", "ab"},
      {"", "client"},
      {"   ", "client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_file_name(c.name), c.file);
  }
}

TEST(ClientFileName, IsBoundedWithoutCuttingACharacter) {
  const std::string a127(127, 'a');
  std::string e64;
  for (int i = 0; i < 64; ++i) e64 += "\u00e9";
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {std::string(200, 'a'), std::string(128, 'a')},
      {a127 + "\u00e9", a127},  // two bytes would end at 129
      {a127 + " b", a127},      // and so would a hyphen and a letter: no hyphen at the end
      {std::string(126, 'a') + " b", std::string(126, 'a') + "-b"},
      {e64, e64},
      {e64 + "\u00e9", e64},
      {std::string(127, 'a') + "\u738b", a127},
  };
  ASSERT_EQ(kClientFileNameBytes, 128u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(client_file_name(c.name), c.file);
  }
}

// Every pair of bytes: never a byte that a path or a terminal acts on, never a leading '.' or
// '-', never empty.
TEST(ClientFileName, NoTwoBytesGiveANameThatChangesAPath) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string name{static_cast<char>(first), static_cast<char>(second)};
      const std::string file = client_file_name(name);
      ASSERT_FALSE(file.empty());
      ASSERT_NE(file.front(), '.') << first << ' ' << second;
      ASSERT_NE(file.front(), '-') << first << ' ' << second;
      for (char c : file) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F && c != '/' && c != '\\' && c != '.')
            << first << ' ' << second;
      }
    }
  }
}

// The records hold code page 437: its letters reach the file name as UTF-8, its signs do not.
TEST(ClientFileName, TakesCodePage437NamesThroughUtf8) {
  EXPECT_EQ(client_file_name(cp437_to_utf8("Pe\xa4"
                                           "a M\x81ller \x9d")),
            "Pe\u00f1a-M\u00fcller");
  EXPECT_EQ(client_file_name(cp437_to_utf8("\xe0\xe1 \xb3\xdb")), "\u03b1\u00df");
}

}  // namespace
}  // namespace qv::platform
