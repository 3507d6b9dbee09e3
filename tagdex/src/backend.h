// What the screen routines need from the outside world: showing the screen
// model, keys, the bell. A terminal backend and a scripted headless backend
// both fill this struct.
#pragma once

#include "key.h"
#include "screen.h"

namespace tagdex {

struct Backend {
  void* ctx = nullptr;
  // Shows the model (cells, cursor position and visibility).
  void (*present)(void* ctx, const Screen& screen) = nullptr;
  // Waits up to `timeout_ms` (negative: without limit) for a key; true when
  // one is available. The key stays queued.
  bool (*wait_key)(void* ctx, int timeout_ms) = nullptr;
  // Removes and returns the next key; only called after wait_key said true.
  Key (*take_key)(void* ctx) = nullptr;
  // Sounds the bell (the beep of a refused character).
  void (*bell)(void* ctx) = nullptr;
};

}  // namespace tagdex
