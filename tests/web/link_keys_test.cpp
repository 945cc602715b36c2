// The keys a session's page sends its program: PC key codes, and characters typed that the page
// has no code for, checked by the server and read by the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/keycodes.h"
#include "platform/web_link.h"

namespace qv::platform {
namespace {

// Low byte first: 0x1E61 goes out as 0x61, then 0x1E. The tests below build their messages from
// these two-byte pieces, so half a key is one byte.
std::string code(uint16_t key) {
  return {static_cast<char>(key & 0xFF), static_cast<char>(key >> 8)};
}

// Six bytes in all: the mark, sent as a key code is, then the code point in four bytes, lowest
// first. For 0x20AC the four are AC 20 00 00. No range is checked here, so the tests can also
// build surrogates and values past 0x10FFFF.
std::string typed(char32_t ch) {
  std::string s = code(kTypedCharacterMark);
  for (int shift = 0; shift < 32; shift += 8) s.push_back(static_cast<char>(ch >> shift & 0xFF));
  return s;
}

TEST(LinkKeys, TypedCharactersBecomeTheirNearestPcLetterOrNoKey) {
  const struct {
    const char* what;
    std::string bytes;
    uint16_t key;
    // Zero where the key alone says what was typed, as for Enter and for n with tilde; otherwise
    // the code point sent.
    char32_t typed;
  } cases[] = {
      {"a key code", code(keys::kEnter), keys::kEnter, 0},
      {"a with macron, as a", typed(0x0101), 0x1E61, 0x0101},
      {"the euro sign, which has no PC letter", typed(0x20AC), keys::kNotInPcSet, 0x20AC},
      {"n with tilde, a PC letter itself", typed(0x00F1), 0x00A4, 0},
      {"the last code point", typed(0x10FFFF), keys::kNotInPcSet, 0x10FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A byte at a time, as a read of the socket may end anywhere.
    LinkKeyReader reader;
    std::deque<keys::TypedKey> keys;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      // Looked at before each byte goes in, so a key that came out before its last byte, the
      // second or the sixth, would fail here.
      EXPECT_TRUE(keys.empty());
      EXPECT_TRUE(reader.feed(static_cast<uint8_t>(c.bytes[i]), keys));
    }
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].key, c.key);
    EXPECT_EQ(keys[0].typed, c.typed);
    // No byte is left waiting that the next key could be read into.
    EXPECT_TRUE(reader.between_keys());
  }
}

TEST(LinkKeys, TheServerTakesOnlyWholeKeysAndCharactersUnicodeHolds) {
  const struct {
    const char* what;
    std::string message;
    // One bad piece makes the whole message invalid, even with good keys on both sides of it.
    bool valid;
  } cases[] = {
      {"keys", code(keys::kF9) + code(0x1E61), true},
      {"a key and a typed character", code(keys::kEnter) + typed(0x0101), true},
      {"nothing", "", false},
      {"half a key", code(keys::kF9).substr(0, 1), false},
      {"a typed character cut short", typed(0x0101).substr(0, 4), false},
      {"a typed character in ASCII", typed('a'), false},
      {"a surrogate", typed(0xD800), false},
      {"beyond Unicode", typed(0x110000), false},
      {"a bad character among good keys", code(keys::kEnter) + typed(0xDFFF) + code(keys::kEnter),
       false},
      {"the server's repaint request", std::string(kRepaintRequest), false},
      {"the repaint request among keys", code(keys::kF9) + std::string(kRepaintRequest), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_key_message(c.message), c.valid) << c.what;
}

TEST(LinkKeys, AfterARefusedCharacterTheNextKeyReadsWhole) {
  LinkKeyReader reader;
  std::deque<keys::TypedKey> keys;
  // 0x110000 is one past the last code point. Its six bytes must all be used up, or the two bytes
  // of Esc would be read out of step.
  const std::string bytes = typed(0x110000) + code(keys::kEsc);
  bool refused = false;
  // The |= evaluates its right side even once refused is true, so the bytes after the refusal are
  // still fed.
  for (const char b : bytes) refused |= !reader.feed(static_cast<uint8_t>(b), keys);
  EXPECT_TRUE(refused);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, keys::kEsc);
}

// The server's repaint request is heard once, between keys, and is no key itself.
TEST(LinkKeys, TheRepaintRequestIsNoKeyAndIsHeardOnce) {
  LinkKeyReader reader;
  std::deque<keys::TypedKey> keys;
  const std::string bytes = code(keys::kEsc) + std::string(kRepaintRequest) + code(keys::kF9);
  for (const char b : bytes) reader.feed(static_cast<uint8_t>(b), keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, keys::kEsc);
  EXPECT_EQ(keys[1].key, keys::kF9);
  EXPECT_TRUE(reader.take_repaint());
  // The first call took the request and cleared it.
  EXPECT_FALSE(reader.take_repaint());
  EXPECT_TRUE(reader.between_keys());
}

}  // namespace
}  // namespace qv::platform
