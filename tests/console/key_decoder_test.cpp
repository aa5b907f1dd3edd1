#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/console/key_cases.h"

namespace velnor::console {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using test::key_cases;
using test::getch_codes;

std::string printable(std::string_view text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      result += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      result += hex;
    }
  }
  return result;
}

// Bytes fed at one time, then silence long enough for whatever waits to end.
std::string decode(std::string_view bytes, KeyDecoder::Options options = {}) {
  KeyDecoder decoder(options);
  std::vector<Keystroke> keys;
  decoder.feed(bytes, 0ns, keys);
  decoder.idle(1s, keys);
  EXPECT_FALSE(decoder.pending());
  return getch_codes(keys);
}

TEST(KeyDecoder, TurnsEachTerminalsSequencesIntoPcCodes) {
  for (const auto& c : key_cases)
    EXPECT_EQ(printable(decode(c.bytes)), printable(c.codes)) << c.name;
}

// A sequence cut anywhere across two reads gives the same key, and the typed characters
// around it come out unchanged: no byte of a sequence is taken as typed.
TEST(KeyDecoder, SequencesSplitOrAmidTextComeOutWhole) {
  for (const auto& c : key_cases) {
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder decoder;
      std::vector<Keystroke> keys;
      decoder.feed(c.bytes.substr(0, cut), 0ms, keys);
      decoder.feed(c.bytes.substr(cut), 10ms, keys);
      decoder.idle(1s, keys);
      EXPECT_EQ(printable(getch_codes(keys)), printable(c.codes)) << c.name << " cut at " << cut;
    }
    const std::string around = "ab" + std::string(c.bytes) + "cd";
    EXPECT_EQ(printable(decode(around)), printable("ab" + std::string(c.codes) + "cd"))
        << c.name;
  }
}

TEST(KeyDecoder, ALoneEscapeIsEscapeOnceTheTerminalFallsSilent) {
  KeyDecoder decoder(KeyDecoder::Options{40ms, true});
  std::vector<Keystroke> keys;
  decoder.feed("\x1b", 100ms, keys);
  EXPECT_EQ(decoder.deadline(), 140ms);
  decoder.idle(139ms, keys);
  EXPECT_TRUE(keys.empty());
  decoder.idle(140ms, keys);
  EXPECT_EQ(getch_codes(keys), "\x1b");
  EXPECT_FALSE(decoder.deadline());

  // Escape, then a letter typed after the delay: two keys, not Alt with the letter.
  keys.clear();
  decoder.feed("\x1b", 200ms, keys);
  decoder.feed("x", 250ms, keys);
  EXPECT_EQ(getch_codes(keys), "\x1bx");

  // The delay runs from the last byte: a slow sequence still comes whole.
  keys.clear();
  decoder.feed("\x1b[1;", 300ms, keys);
  decoder.feed("5", 330ms, keys);
  decoder.feed("H", 360ms, keys);
  EXPECT_EQ(printable(getch_codes(keys)), printable("\x00\x77"sv));

  // A sequence cut short by silence is no key; what follows is typed text.
  keys.clear();
  decoder.feed("\x1b[1;5", 400ms, keys);
  decoder.feed("H", 500ms, keys);
  EXPECT_EQ(getch_codes(keys), "H");
}

TEST(KeyDecoder, UnfinishedSequencesAtSilence) {
  struct Case {
    std::string_view bytes;
    std::string_view codes;
  };
  const Case cases[] = {
      {"\x1b"sv, "\x1b"sv},            // the Escape key
      {"\x1b\x1b"sv, "\x1b\x1b"sv},    // Escape twice
      {"\x1b\x1b[A"sv, "\x1b\x00\x48"sv},  // Escape, then Up
      {"\x1bO"sv, "\x00\x18"sv},       // Alt-Shift-O
      {"\x1bO\r"sv, "\x00\x18\r"sv},   // Alt-Shift-O, then Enter
      {"\x1b["sv, ""sv},               // Alt-[: the PC has no code for it
      {"\x1b[1;"sv, ""sv},
      {"\x1b[[", ""sv},
      {"\x1b[1;5\x1b[A"sv, "\x00\x48"sv},  // a broken sequence, then Up
      {"\x1b[1;5\rx"sv, "\rx"sv},          // a control byte ends a sequence and is kept
      {"\x1b[1\xc3\xa9"sv, "\x82"sv},
  };
  for (const Case& c : cases)
    EXPECT_EQ(printable(decode(c.bytes)), printable(c.codes)) << printable(c.bytes);
}

TEST(KeyDecoder, InvalidUtf8IsDroppedAndTheBytesAfterItKept) {
  struct Case {
    std::string_view bytes;
    std::string_view utf8;
    std::string_view eight_bit;  // the same bytes where the locale is not UTF-8
  };
  const Case cases[] = {
      {"\xc3\xa9"sv, "\x82"sv, "\x82"sv},       // é in UTF-8 is é either way
      {"\xe9"sv, ""sv, "\x82"sv},               // é in ISO 8859-1, alone
      {"\xe9x"sv, "x"sv, "\x82x"sv},            // é in ISO 8859-1, then x
      {"\xc3"sv, ""sv, ""sv},                   // Ã has no code page 437 glyph
      {"\x80x"sv, "x"sv, "x"sv},                // a lone continuation byte
      {"\xc0\xafx"sv, "x"sv, "x"sv},            // an overlong '/'
      {"\xed\xa0\x80x"sv, "x"sv, "\xa1\xffx"sv},  // a UTF-16 surrogate; í, no-break space
      {"\xf4\x90\x80\x80x"sv, "x"sv, "\x93x"sv},  // beyond U+10FFFF; ô
      {"\xff\xfe" "a"sv, "a"sv, "\x98" "a"sv},  // ÿ is 0x98, þ has no glyph
      {"\xe2\x94" "a"sv, "a"sv, "\x83" "a"sv},  // a character cut short, then a; â
      {"\xe2\x94\x1b[A"sv, "\x00\x48"sv, "\x83\x00\x48"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(decode(c.bytes)), printable(c.utf8)) << printable(c.bytes);
    EXPECT_EQ(printable(decode(c.bytes, {25ms, false})), printable(c.eight_bit))
        << printable(c.bytes);
  }
}

TEST(KeyDecoder, AltKeysGiveThePcScanCodes) {
  const std::string_view keys = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
  const std::uint8_t scan_codes[] = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,
                                     30,  31,  32,  33,  34,  35,  36,  37,  38,  44,
                                     45,  46,  47,  48,  49,  50,  120, 121, 122, 123,
                                     124, 125, 126, 127, 128, 129, 130, 131};
  ASSERT_EQ(keys.size(), std::size(scan_codes));
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(alt_scan_code(keys[i]), scan_codes[i]) << keys[i];
  EXPECT_EQ(alt_scan_code('M'), 50);
  for (const char other : {';', '[', '\r', '\0', '!', '\x7f'}) EXPECT_EQ(alt_scan_code(other), std::nullopt);
}

}  // namespace
}  // namespace velnor::console
