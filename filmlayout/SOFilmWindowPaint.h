#pragma once

#include <functional>

#include "SOWin32.h"

// Draws on a memory context in client coordinates; client is the window's client area.
using PaintDraw = std::function<void(HDC hdc, const RECT& client)>;

// Paints a window double-buffered: draw gets a memory context of the client size, which is
// then copied to the window in one blit.
void PaintBuffered(HWND hwnd, const PaintDraw& draw);

// Paints what needs painting of a window of one colour, straight to the window: a flat fill
// cannot flicker, and a frame's 2-pixel strips must not cost a buffer of the whole window.
void PaintFlat(HWND hwnd, unsigned long argb);

// Paints a window of one colour with something drawn over it in one part of it (text): the
// colour straight to the window, and the part through a buffer of its own size, so a large
// window needs no buffer of its whole area. draw gets the part filled with the colour.
void PaintFlatUnder(HWND hwnd, unsigned long argb, const RECT& part, const PaintDraw& draw);

// Fills rect of hdc with a 32-bit ARGB colour.
void FillArgb(HDC hdc, const RECT& rect, unsigned long argb);
