// SPDX-License-Identifier: MIT
#include "headless.h"

#include <cstdio>
#include <cstdlib>

namespace tagdex {

namespace {

Headless& Self(void* ctx) {
  return *static_cast<Headless*>(ctx);
}

void Present(void* ctx, const Screen&) {
  ++Self(ctx).presents;
}

bool WaitKey(void* ctx, int timeoutMs) {
  Headless& h = Self(ctx);
  if (!h.keys.empty()) return true;
  // A wait with a limit is recorded and given up at once, without sleeping.
  if (timeoutMs >= 0) {
    h.waitsMs.push_back(timeoutMs);
    return false;
  }
  // The hook may look at the screen and queue nothing; give it a few turns.
  for (int turn = 0; turn < 100 && h.onExhausted != nullptr; ++turn) {
    h.onExhausted(h.onExhaustedCtx);
    if (!h.keys.empty()) return true;
  }
  std::fprintf(stderr, "headless backend: a key was wanted but the script is empty\n");
  std::abort();
}

Key TakeKey(void* ctx) {
  Headless& h = Self(ctx);
  // Calling front() on an empty deque is undefined, so Esc is returned instead.
  if (h.keys.empty()) return Plain(kEsc);
  Key k = h.keys.front();
  h.keys.pop_front();
  return k;
}

void Bell(void* ctx) {
  ++Self(ctx).bells;
}

}  // namespace

Backend MakeHeadlessBackend(Headless& h) {
  Backend b;
  b.ctx = &h;
  b.present = Present;
  b.waitKey = WaitKey;
  b.takeKey = TakeKey;
  b.bell = Bell;
  return b;
}

void AddText(Headless& h, std::string_view text) {
  // Without the cast, bytes above 127 could become negative codes where char is signed.
  for (char c : text) h.keys.push_back(Plain(static_cast<unsigned char>(c)));
}

void AddKeys(Headless& h, std::initializer_list<Key> keys) {
  for (const Key& k : keys) h.keys.push_back(k);
}

}  // namespace tagdex
