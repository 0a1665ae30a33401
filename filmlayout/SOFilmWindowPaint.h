#pragma once

#include <functional>

#include "SOWin32.h"

// Paints a window double-buffered: draw gets a memory context of the client size, which is
// then copied to the window in one blit.
void PaintBuffered(HWND hwnd, const std::function<void(HDC hdc, const RECT& client)>& draw);

// Paints what needs painting of a window of one colour, straight to the window: a flat fill
// cannot flicker, and a frame's 2-pixel strips must not cost a buffer of the whole window.
void PaintFlat(HWND hwnd, unsigned long argb);

// Fills rect of hdc with a 32-bit ARGB colour.
void FillArgb(HDC hdc, const RECT& rect, unsigned long argb);
