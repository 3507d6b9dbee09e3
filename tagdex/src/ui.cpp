#include "ui.h"

namespace tagdex {

void SetNormal(Ui& ui) {
  SetColors(ui.screen, ui.normal_fg, ui.normal_bg);
}

void SetReverse(Ui& ui) {
  SetColors(ui.screen, ui.normal_bg, ui.normal_fg);
}

Key ReadKey(Ui& ui) {
  ui.backend.present(ui.backend.ctx, ui.screen);
  while (!ui.backend.wait_key(ui.backend.ctx, -1)) {
  }
  return ui.backend.take_key(ui.backend.ctx);
}

bool WaitSeconds(Ui& ui, int seconds) {
  ui.backend.present(ui.backend.ctx, ui.screen);
  int ms = seconds <= 0 ? 0 : (seconds > 86400 ? 86400 : seconds) * 1000;
  return ui.backend.wait_key(ui.backend.ctx, ms);
}

void Beep(Ui& ui) {
  ui.backend.present(ui.backend.ctx, ui.screen);
  ui.backend.bell(ui.backend.ctx);
}

}  // namespace tagdex
