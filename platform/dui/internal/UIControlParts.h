#pragma once

// Helpers shared by the common controls (labels, buttons, edits, progress bars, pictures) and
// the lists.

#include <cwchar>

#include "UIDefs.h"

namespace DuiLib::controlparts {

inline bool Is(const wchar_t* a, const wchar_t* b) {
  return a && wcscmp(a, b) == 0;
}

inline RECT Deflate(const RECT& rc, const RECT& by) {
  return RECT{rc.left + by.left, rc.top + by.top, rc.right - by.right, rc.bottom - by.bottom};
}

}  // namespace DuiLib::controlparts
