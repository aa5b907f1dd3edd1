// Any bytes from the terminal: no crash, no undefined behaviour, and the decoder's
// promises hold. Every key comes out whole (one code, or 0 and a scan code); bytes read in
// pieces give the same keys as read at once; after silence the decoder takes typed text
// as it is again; and a known sequence between typed characters gives its key with the
// characters around it unchanged, never a stray byte of it.
//
// Layout of an input: a byte of options (bit 0: the locale is not UTF-8; the rest seed
// the split points), the table index of a known sequence, then the terminal's bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_decoder.h"
#include "tests/console/key_cases.h"

namespace {

using velnor::console::KeyDecoder;
using velnor::console::Keystroke;
using namespace std::chrono_literals;

constexpr auto silence = 1h;

std::string codes(const std::vector<Keystroke>& keys) {
  // A key is one code, or 0 and a scan code: never a 0 alone, never both.
  for (const Keystroke& key : keys)
    if ((key.code == 0) == (key.scan == 0)) __builtin_trap();
  return velnor::console::test::getch_codes(keys);
}

std::string whole(const KeyDecoder::Options& options, std::string_view bytes) {
  KeyDecoder decoder(options);
  std::vector<Keystroke> keys;
  decoder.feed(bytes, 0ns, keys);
  decoder.idle(silence, keys);
  if (decoder.pending() || keys.size() > bytes.size()) __builtin_trap();
  return codes(keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  KeyDecoder::Options options;
  options.utf8 = (data[0] & 1) == 0;
  std::uint32_t random = data[0] >> 1 | 0x9E3779B9u;
  const auto next = [&random] {
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random;
  };
  const auto& table = velnor::console::test::key_cases;
  const auto& known = table[data[1] % std::size(table)];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string expected = whole(options, bytes);

  // The same bytes in pieces, each read a little later than the one before it but well
  // within the escape delay.
  {
    KeyDecoder decoder(options);
    std::vector<Keystroke> keys;
    std::chrono::nanoseconds now{0};
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t length = 1 + next() % 8;
      decoder.feed(bytes.substr(at, length), now, keys);
      at += length;
      now += std::chrono::milliseconds(next() % 20);
    }
    decoder.idle(now + silence, keys);
    if (codes(keys) != expected) __builtin_trap();

    // After silence, typed text and known keys are themselves again.
    keys.clear();
    decoder.feed("x", now + 2 * silence, keys);
    decoder.feed(known.bytes, now + 2 * silence, keys);
    decoder.idle(now + 3 * silence, keys);
    if (codes(keys) != "x" + std::string(known.codes)) __builtin_trap();
  }

  // A known sequence between typed characters taken from the input.
  std::string before, after;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= 0x20 && c < 0x7F) (i % 2 == 0 ? before : after) += c;
  }
  const std::string around = before + std::string(known.bytes) + after;
  if (whole(options, around) != before + std::string(known.codes) + after) __builtin_trap();
  return 0;
}
