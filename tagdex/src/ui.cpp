// SPDX-License-Identifier: MIT
#include "ui.h"

namespace tagdex {

// Small screen helpers over a Ui: waiting and beeping present the screen first, so what was drawn
// shows before the program blocks or sounds.
void SetNormal(Ui& ui) {
  SetColors(ui.screen, ui.normalFg, ui.normalBg);
}

void SetReverse(Ui& ui) {
  SetColors(ui.screen, ui.normalBg, ui.normalFg);
}

Key ReadKey(Ui& ui) {
  ui.backend.present(ui.backend.ctx, ui.screen);
  while (!ui.backend.waitKey(ui.backend.ctx, -1)) {
  }
  return ui.backend.takeKey(ui.backend.ctx);
}

bool WaitSeconds(Ui& ui, int seconds) {
  ui.backend.present(ui.backend.ctx, ui.screen);
  // Capped before multiplying: 86400 seconds give 86400000 ms, which fits a 32-bit int.
  int ms = seconds <= 0 ? 0 : (seconds > 86400 ? 86400 : seconds) * 1000;
  return ui.backend.waitKey(ui.backend.ctx, ms);
}

void Beep(Ui& ui) {
  ui.backend.present(ui.backend.ctx, ui.screen);
  ui.backend.bell(ui.backend.ctx);
}

}  // namespace tagdex
