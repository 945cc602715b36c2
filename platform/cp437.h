// The PC character set (code page 437) as Unicode, with ASCII stand-ins and a reverse lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// The Unicode character the PC shows for a byte; 0x00 shows as a blank.
char32_t cp437_to_unicode(uint8_t byte);
// A plain ASCII character that looks most like the byte's glyph, for terminals without UTF-8.
char cp437_to_ascii(uint8_t byte);
// The byte whose glyph is `ch`, or -1 when code page 437 has no such glyph.
int unicode_to_cp437(char32_t ch);
// The byte of the PC letter nearest `ch`: its own byte when code page 437 holds it, else that of
// the letter left when its accents are dropped one at a time from the outside in (a for a with
// tilde, e with circumflex for e with circumflex and tilde, L for L with stroke); -1 for none.
int nearest_cp437(char32_t ch);

// Appends the UTF-8 bytes of one character.
void append_utf8(std::string& out, char32_t cp);
// Code page 437 text as UTF-8, each byte as the character the PC shows for it.
std::string cp437_to_utf8(std::string_view cp437);

}  // namespace qv::platform
