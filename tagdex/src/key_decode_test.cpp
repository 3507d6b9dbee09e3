// SPDX-License-Identifier: MIT
#include "key_decode.h"

#include <gtest/gtest.h>

#include <vector>

namespace tagdex {
namespace {

// Decodes everything, with the Esc delay run out at the end.
std::vector<Key> DecodeAll(std::deque<RawInput> in) {
  std::vector<Key> out;
  // An empty result does not end this loop, because DecodeKey also returns none when it drops
  // unusable input. The loop therefore relies on each call taking at least one entry off the
  // front. Passing true makes a last lone Esc come out as a key instead of being held, which would
  // keep the queue from emptying.
  while (!in.empty()) {
    if (auto k = DecodeKey(in, true)) out.push_back(*k);
  }
  return out;
}

// Each row names an input queue and the complete list of keys it must give, so an extra key fails
// a row just as a missing one does.
TEST(KeyDecode, TerminalInputBecomesPcKeys) {
  struct Case {
    const char* name;
    std::deque<RawInput> in;
    std::vector<Key> want;
  };
  // An Esc followed by a letter is one Alt key, but before anything else here it stays a key of
  // its own and the next input is decoded separately. The meta bit rows reach the same Alt keys
  // from a single code: 128 + 'f' is 230 and gives the key that Esc, 'f' gives.
  const std::vector<Case> cases = {
      {"alt letters",
       {RawChar(27), RawChar('f'), RawChar(27), RawChar('E')},
       {Extended(kScanAltF), Extended(kScanAltE)}},
      {"alt p and t",
       {RawChar(27), RawChar('p'), RawChar(27), RawChar('t')},
       {Extended(kScanAltP), Extended(kScanAltT)}},
      {"meta bit",
       {RawChar(128 + 'f'), RawChar(128 + 'P')},
       {Extended(kScanAltF), Extended(kScanAltP)}},
      {"backspace and enter",
       {RawChar(127), RawChar(8), RawChar(13), RawChar(10)},
       {Plain(8), Plain(8), Plain(13), Plain(13)}},
      {"named", {RawNamed(TermKey::Backspace), RawNamed(TermKey::Enter)}, {Plain(8), Plain(13)}},
      {"arrows",
       {RawNamed(TermKey::Up), RawNamed(TermKey::Down), RawNamed(TermKey::Left),
        RawNamed(TermKey::Right)},
       {Extended(72), Extended(80), Extended(75), Extended(77)}},
      {"paging",
       {RawNamed(TermKey::Home), RawNamed(TermKey::End), RawNamed(TermKey::PgUp),
        RawNamed(TermKey::PgDn), RawNamed(TermKey::Ins), RawNamed(TermKey::Del),
        RawNamed(TermKey::BackTab)},
       {Extended(71), Extended(79), Extended(73), Extended(81), Extended(82), Extended(83),
        Extended(15)}},
      {"control keys stay plain",
       {RawChar(9), RawChar(25), RawChar(18)},
       {Plain(9), Plain(25), Plain(18)}},
      {"esc esc", {RawChar(27), RawChar(27)}, {Plain(27), Plain(27)}},
      {"esc before a non-letter", {RawChar(27), RawChar('1')}, {Plain(27), Plain('1')}},
      {"esc before an arrow", {RawChar(27), RawNamed(TermKey::Up)}, {Plain(27), Extended(72)}},
      {"unusable input dropped", {RawChar(0), RawChar(0x263a), RawChar('x')}, {Plain('x')}},
      {"typed ahead",
       {RawChar('a'), RawChar(27), RawChar('f'), RawChar('b')},
       {Plain('a'), Extended(kScanAltF), Plain('b')}},
  };
  // DecodeAll takes its queue by value, so it drains a copy and the const table stays intact.
  for (const Case& c : cases) EXPECT_EQ(DecodeAll(c.in), c.want) << c.name;
}

// On a UTF-8 terminal the code page's characters are typed as their codes;
// a character it lacks gives no key (the terminal beeps).
TEST(KeyDecode, UnicodeCharactersOfTheCodePage) {
  // The last entry is the ambiguous one: 0xf0 is 240, or 128 + 'p', and is expected as Alt+P and
  // not as a character.
  std::deque<RawInput> in{RawUnicode(0xe9),   RawUnicode(0xfc), RawUnicode(0xc7),
                          RawUnicode(0x2591), RawUnicode('a'),  RawUnicode(0xf0)};
  const std::vector<Key> want = {Plain(130), Plain(129), Plain(128),
                                 Plain(176), Plain('a'), Extended(kScanAltP)};
  // One call is made for each wanted key, so every input must give exactly one key at once.
  for (const Key& k : want) EXPECT_EQ(DecodeKey(in, true), k);
  EXPECT_TRUE(IsUntypableUnicode(0x20ac));  // the euro sign
  EXPECT_TRUE(IsUntypableUnicode(0x263a));  // a glyph of the control codes
  EXPECT_FALSE(IsUntypableUnicode(0xe9));
  EXPECT_FALSE(IsUntypableUnicode(0xf0));  // Alt+P with the meta bit
  EXPECT_FALSE(IsUntypableUnicode('a'));
}

// The same queue is used throughout, so each step depends on what the one before it left there.
TEST(KeyDecode, LoneEscWaitsForTheDelay) {
  std::deque<RawInput> in{RawChar(27)};
  EXPECT_TRUE(DecodeNeedsMore(in));
  // With false the delay is still running, so an Esc that could yet begin an Alt key must give
  // nothing.
  EXPECT_FALSE(DecodeKey(in, false).has_value());
  EXPECT_EQ(in.size(), 1u);  // held, not lost
  in.push_back(RawChar('x'));
  EXPECT_FALSE(DecodeNeedsMore(in));
  // The pair is decoded although the delay has not run out, since the second character settles
  // what the Esc means.
  EXPECT_EQ(DecodeKey(in, false), Extended(45));  // Alt+X

  in.push_back(RawChar(27));
  EXPECT_EQ(DecodeKey(in, true), Plain(kEsc));
  EXPECT_TRUE(in.empty());
}

// The codes follow the key positions of a PC keyboard and not the alphabet: q is 16 and e, two
// keys on, is 18. Case makes no difference, and 0 means the character is not a letter with an Alt
// code.
TEST(KeyDecode, AltScanCodes) {
  EXPECT_EQ(AltLetterScan('f'), 33);
  EXPECT_EQ(AltLetterScan('E'), 18);
  EXPECT_EQ(AltLetterScan('p'), 25);
  EXPECT_EQ(AltLetterScan('t'), 20);
  EXPECT_EQ(AltLetterScan('q'), 16);
  EXPECT_EQ(AltLetterScan('m'), 50);
  EXPECT_EQ(AltLetterScan('1'), 0);
}

}  // namespace
}  // namespace tagdex
