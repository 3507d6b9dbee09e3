// The screen routines' shared state: the screen model, the backend that shows
// it and delivers keys, and the program-wide normal colours.
#pragma once

#include "backend.h"
#include "key.h"
#include "screen.h"

namespace tagdex {

struct Ui {
  Screen screen;
  Backend backend;
  int normal_fg = 7;
  int normal_bg = 0;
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
