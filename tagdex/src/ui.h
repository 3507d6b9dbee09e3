// SPDX-License-Identifier: MIT
// The screen routines' shared state: the screen model, the backend that shows
// it and delivers keys, and the program-wide normal colours.
#ifndef TAGDEX_SRC_UI_H_
#define TAGDEX_SRC_UI_H_

#include "backend.h"
#include "key.h"
#include "screen.h"

namespace tagdex {

struct Ui {
  Screen screen;
  Backend backend;
  int normalFg = 7;
  int normalBg = 0;
};

// Normal colours; reverse colours are the same pair swapped.
void SetNormal(Ui& ui);
void SetReverse(Ui& ui);

// Shows the screen and waits until a key is available; returns it.
Key ReadKey(Ui& ui);
// Waits `seconds` whole seconds; a key press ends the wait early and stays
// unread. True when a key ended it.
bool WaitSeconds(Ui& ui, int seconds);
// The short tone of a refused character.
void Beep(Ui& ui);

}  // namespace tagdex

#endif  // TAGDEX_SRC_UI_H_
