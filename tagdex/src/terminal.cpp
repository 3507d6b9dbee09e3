// SPDX-License-Identifier: MIT
#include "terminal.h"

#define NCURSES_WIDECHAR 1
#include <langinfo.h>
#include <ncursesw/curses.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "cp437.h"
#include "key_decode.h"
#include "palette.h"
#include "size_notice.h"

namespace tagdex {

namespace {

using Clock = std::chrono::steady_clock;

// How long a lone Esc waits for a letter that would make it Alt+letter, on
// top of the terminal library's own wait for escape sequences.
constexpr int kEscDelayMs = 30;
constexpr int kCursesEscDelayMs = 25;
// Keys are polled in slices this long so that a signal is seen promptly.
constexpr int kPollSliceMs = 100;

enum class ColorMode { Mono, Basic8, Full16 };

struct Term {
  bool open = false;
  SCREEN* scr = nullptr;
  bool unicode = false;
  ColorMode colors = ColorMode::Mono;
  bool pairReady[257] = {};
  Screen wanted;  // the model last presented
  Screen drawn;   // what the terminal shows
  bool drawnValid = false;
  bool tooSmall = false;
  std::deque<RawInput> raw;
  std::deque<Key> keys;
  Clock::time_point escDeadline{};
  int quickErrors = 0;  // reads that failed at once, in a row
  void (*hook)(void*) = nullptr;
  void* hookCtx = nullptr;
  bool hookRan = false;
};

// The one terminal of the process.
Term& TerminalState() {
  static Term term;
  return term;
}

// The terminating signal that arrived; 0 while none has. Constant-initialized,
// so the signal handler may set it at any time.
volatile std::sig_atomic_t& CaughtSignal() {
  static volatile std::sig_atomic_t caught = 0;
  return caught;
}

const int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void OnSignal(int sig) {
  CaughtSignal() = sig;
}

void RestoreModes() {
  Term& term = TerminalState();
  if (!term.open) return;
  term.open = false;
  curs_set(1);
  endwin();
}

// Leaves the program because of signal `sig`: the hook closes the files, the
// terminal is restored, and the signal ends the process as it would have.
[[noreturn]] void Shutdown(int sig) {
  Term& term = TerminalState();
  if (term.hook != nullptr && !term.hookRan) {
    term.hookRan = true;
    term.hook(term.hookCtx);
  }
  RestoreModes();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

short PairFor(int fg, int bg, attr_t& attrs) {
  Term& term = TerminalState();
  attrs = A_NORMAL;
  switch (term.colors) {
    case ColorMode::Full16: {
      int pair = 1 + fg + 16 * bg;
      if (!term.pairReady[pair]) {
        init_pair(static_cast<short>(pair), static_cast<short>(DosToAnsiColor(fg)),
                  static_cast<short>(DosToAnsiColor(bg)));
        term.pairReady[pair] = true;
      }
      return static_cast<short>(pair);
    }
    case ColorMode::Basic8: {
      if (fg & 8) attrs |= A_BOLD;
      int pair = (fg & 7) + 8 * (bg & 7);  // pair 0 (black on black) stays the default
      if (pair != 0 && !term.pairReady[pair]) {
        init_pair(static_cast<short>(pair), static_cast<short>(DosToAnsiColor(fg & 7)),
                  static_cast<short>(DosToAnsiColor(bg & 7)));
        term.pairReady[pair] = true;
      }
      return static_cast<short>(pair);
    }
    case ColorMode::Mono:
      break;
  }
  if (fg & 8) attrs |= A_BOLD;
  if ((bg & 7) != 0) attrs |= A_REVERSE;
  return 0;
}

void DrawCell(int row, int col, uint16_t cell) {
  uint8_t ch = CellChar(cell);
  wchar_t text[2] = {TerminalState().unicode ? static_cast<wchar_t>(Cp437ToUnicode(ch))
                                             : static_cast<wchar_t>(Cp437ToAscii(ch)),
                     L'\0'};
  int attr = CellAttr(cell);
  attr_t attrs;
  short pair = PairFor(attr & 15, attr >> 4, attrs);
  cchar_t cc;
  setcchar(&cc, text, attrs, pair, nullptr);
  // The bottom-right cell cannot advance the cursor; curses reports that as
  // an error but draws the cell.
  mvwadd_wch(stdscr, row - 1, col - 1, &cc);
}

void DrawNotice(int cols, int rows) {
  werase(stdscr);
  auto notice = TooSmallNotice(cols, rows);
  for (size_t i = 0; i < notice.size(); ++i) {
    mvwaddnstr(stdscr, static_cast<int>(i), 0, notice[i].c_str(), cols);
  }
  curs_set(0);
  wrefresh(stdscr);
}

// Brings the terminal in line with the wanted model.
void Draw() {
  Term& term = TerminalState();
  int rows, cols;
  getmaxyx(stdscr, rows, cols);
  if (!TerminalFits(cols, rows)) {
    DrawNotice(cols, rows);
    term.tooSmall = true;
    term.drawnValid = false;
    // The screen the keys would act on is hidden: keys not yet taken are
    // dropped, as are those typed while the notice is up.
    term.raw.clear();
    term.keys.clear();
    return;
  }
  if (term.tooSmall || !term.drawnValid) {
    werase(stdscr);
    term.tooSmall = false;
  }
  const Screen& s = term.wanted;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      uint16_t cell = GetCell(s, r, c);
      if (!term.drawnValid || cell != GetCell(term.drawn, r, c)) DrawCell(r, c, cell);
    }
  }
  term.drawn = s;
  term.drawnValid = true;
  curs_set(s.cursorVisible ? 1 : 0);
  wmove(stdscr, s.cursorRow - 1, s.cursorCol - 1);
  wrefresh(stdscr);
}

void Present(void*, const Screen& screen) {
  Term& term = TerminalState();
  if (!term.open) return;
  term.wanted = screen;
  Draw();
}

std::optional<TermKey> NamedKey(wint_t code) {
  switch (code) {
    case KEY_UP:
      return TermKey::Up;
    case KEY_DOWN:
      return TermKey::Down;
    case KEY_LEFT:
      return TermKey::Left;
    case KEY_RIGHT:
      return TermKey::Right;
    case KEY_HOME:
    case KEY_A1:
    case KEY_FIND:
      return TermKey::Home;
    case KEY_END:
    case KEY_C1:
    case KEY_SELECT:
      return TermKey::End;
    case KEY_PPAGE:
    case KEY_A3:
      return TermKey::PgUp;
    case KEY_NPAGE:
    case KEY_C3:
      return TermKey::PgDn;
    case KEY_IC:
      return TermKey::Ins;
    case KEY_DC:
      return TermKey::Del;
    case KEY_BTAB:
      return TermKey::BackTab;
    case KEY_BACKSPACE:
      return TermKey::Backspace;
    case KEY_ENTER:
      return TermKey::Enter;
    default:
      break;
  }
  if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(10))) {
    return static_cast<TermKey>(static_cast<int>(TermKey::F1) + static_cast<int>(code - KEY_F(1)));
  }
  return std::nullopt;
}

// Moves complete keys from the raw input to the key queue.
void DecodePending(bool escFinal) {
  Term& term = TerminalState();
  while (!term.raw.empty()) {
    if (DecodeNeedsMore(term.raw) && !escFinal) return;
    if (auto k = DecodeKey(term.raw, escFinal)) term.keys.push_back(*k);
  }
}

// Reads what the terminal has within `ms` milliseconds.
void ReadInput(int ms) {
  Term& term = TerminalState();
  wtimeout(stdscr, ms);
  auto before = Clock::now();
  wint_t ch;
  int rc = wget_wch(stdscr, &ch);
  if (rc == KEY_CODE_YES) {
    term.quickErrors = 0;
    if (ch == KEY_RESIZE) {
      term.drawnValid = false;
      Draw();
    } else if (term.tooSmall) {
      return;  // the notice says keys are ignored
    } else if (auto named = NamedKey(ch)) {
      term.raw.push_back(RawNamed(*named));
    }
  } else if (rc == OK) {
    term.quickErrors = 0;
    if (term.tooSmall) return;
    int code = static_cast<int>(ch);
    if (term.unicode && IsUntypableUnicode(code)) {
      beep();  // a character the labels' code page does not have
      return;
    }
    term.raw.push_back(term.unicode ? RawUnicode(code) : RawChar(code));
    if (DecodeNeedsMore(term.raw)) {
      term.escDeadline = Clock::now() + std::chrono::milliseconds(kEscDelayMs);
    }
  } else if (ms >= 20 && Clock::now() - before < std::chrono::milliseconds(2)) {
    // A read that fails at once again and again: the terminal is gone.
    if (++term.quickErrors > 50 && CaughtSignal() == 0) CaughtSignal() = SIGHUP;
  }
}

bool WaitKey(void*, int timeoutMs) {
  Term& term = TerminalState();
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (CaughtSignal() != 0) Shutdown(CaughtSignal());
    if (!term.open) {
      // Keys wanted after the terminal was given back can never come; end
      // the program as for a hang-up rather than spin.
      if (timeoutMs < 0) Shutdown(SIGHUP);
      return false;
    }
    DecodePending(false);
    if (!term.keys.empty()) return true;
    auto now = Clock::now();
    if (DecodeNeedsMore(term.raw) && now >= term.escDeadline) {
      DecodePending(true);
      continue;
    }
    auto until = DecodeNeedsMore(term.raw) ? term.escDeadline
                                           : now + std::chrono::milliseconds(kPollSliceMs);
    if (timeoutMs >= 0) {
      if (now >= deadline && !DecodeNeedsMore(term.raw)) return false;
      if (!DecodeNeedsMore(term.raw) && deadline < until) until = deadline;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    ReadInput(static_cast<int>(ms < 0 ? 0 : ms));
  }
}

Key TakeKey(void*) {
  Term& term = TerminalState();
  if (term.keys.empty()) return Plain(kEsc);
  Key k = term.keys.front();
  term.keys.pop_front();
  return k;
}

void Bell(void*) {
  if (TerminalState().open) beep();
}

void AtExit() {
  RestoreModes();
}

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
  }
}

bool LocaleIsUtf8() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

}  // namespace

bool OpenTerminal(Backend& out) {
  Term& term = TerminalState();
  if (term.open) return false;
  std::setlocale(LC_ALL, "");
  if (!LocaleIsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
  term.unicode = LocaleIsUtf8();

  term.scr = newterm(nullptr, stdout, stdin);
  if (term.scr == nullptr) return false;
  set_term(term.scr);
  term.open = true;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  set_escdelay(kCursesEscDelayMs);
  curs_set(0);
  if (has_colors() && start_color() == OK) {
    if (COLORS >= 16 && COLOR_PAIRS > 256) {
      term.colors = ColorMode::Full16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      term.colors = ColorMode::Basic8;
    }
  }

  static bool handlersInstalled = false;
  if (!handlersInstalled) {
    handlersInstalled = true;
    std::atexit(AtExit);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  }

  out.ctx = &term;
  out.present = Present;
  out.waitKey = WaitKey;
  out.takeKey = TakeKey;
  out.bell = Bell;
  return true;
}

void CloseTerminal(const Screen* finalScreen) {
  Term& term = TerminalState();
  if (!term.open) return;
  // rmcup: the terminal returns to the screen it showed before the program.
  const char* rmcup = tigetstr(const_cast<char*>("rmcup"));
  bool switchesBack = rmcup != nullptr && rmcup != reinterpret_cast<char*>(-1) && *rmcup != '\0';
  if (finalScreen != nullptr && !switchesBack) {
    wmove(stdscr, finalScreen->cursorRow - 1, 0);
    wrefresh(stdscr);
  }
  RestoreModes();
  if (finalScreen != nullptr && switchesBack) {
    std::string out;
    for (int r = 1; r < finalScreen->cursorRow; ++r) {
      std::string row;
      for (int c = 1; c <= kCols; ++c) {
        uint8_t ch = CellChar(GetCell(*finalScreen, r, c));
        AppendUtf8(row,
                   term.unicode ? Cp437ToUnicode(ch) : static_cast<char32_t>(Cp437ToAscii(ch)));
      }
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out += row + "\n";
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }
}

void SetTerminalShutdownHook(void (*hook)(void* ctx), void* ctx) {
  Term& term = TerminalState();
  term.hook = hook;
  term.hookCtx = ctx;
}

}  // namespace tagdex
