// The look and keyboard discipline shared by every screen of the program.
#pragma once

namespace tools {

// A box filled with bkclr and framed in lineclr, single or double lines.
void drawbox(int x1, int y1, int x2, int y2, int bkclr, int lineclr, bool dbline);
// Text cursor shape (start and end scan line): 1,0 hides it, 3,4 shows it.
void setcursor(unsigned top, unsigned bottom);
// Discards the keys typed ahead.
void flushkey();
// Waits for one key; a cursor or function key is consumed whole.
void pause();

} // namespace tools
