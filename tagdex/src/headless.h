// SPDX-License-Identifier: MIT
// A backend without a terminal: keys come from a script, the screen model is
// what the tests look at, bells and waits are counted.
#ifndef TAGDEX_SRC_HEADLESS_H_
#define TAGDEX_SRC_HEADLESS_H_

#include <deque>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "backend.h"

namespace tagdex {

struct Headless {
  std::deque<Key> keys;
  int bells = 0;
  int presents = 0;
  std::vector<int> waitsMs;  // each timed wait that ran out, in order
  // Called when a key is wanted and the script is empty. The default (null)
  // aborts with a message, so that a test with too few keys fails instead of
  // hanging; a test that wants to stop a flow there can throw instead.
  void (*onExhausted)(void* ctx) = nullptr;
  void* onExhaustedCtx = nullptr;
};

Backend MakeHeadlessBackend(Headless& h);

// Script helpers: plain keys for each byte of `text`, and any keys.
void AddText(Headless& h, std::string_view text);
void AddKeys(Headless& h, std::initializer_list<Key> keys);

}  // namespace tagdex

#endif  // TAGDEX_SRC_HEADLESS_H_
