// SPDX-License-Identifier: MIT
// What the screen routines need from the outside world: showing the screen
// model, keys, the bell. A terminal backend and a scripted headless backend
// both fill this struct.
#ifndef TAGDEX_SRC_BACKEND_H_
#define TAGDEX_SRC_BACKEND_H_

#include "key.h"
#include "screen.h"

namespace tagdex {

struct Backend {
  void* ctx = nullptr;
  // Shows the model (cells, cursor position and visibility).
  void (*present)(void* ctx, const Screen& screen) = nullptr;
  // Waits up to `timeoutMs` (negative: without limit) for a key; true when
  // one is available. The key stays queued.
  bool (*waitKey)(void* ctx, int timeoutMs) = nullptr;
  // Removes and returns the next key; only called after waitKey said true.
  Key (*takeKey)(void* ctx) = nullptr;
  // Sounds the bell (the beep of a refused character).
  void (*bell)(void* ctx) = nullptr;
};

}  // namespace tagdex

#endif  // TAGDEX_SRC_BACKEND_H_
