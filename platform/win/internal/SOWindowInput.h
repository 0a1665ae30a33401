#pragma once

// Qt's input on a window's widget, translated into the WM_* messages the window gets.

#include "SOWin32.h"

class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace sowin {

// Presses, releases, moves and double clicks (WM_*DBLCLK only for CS_DBLCLKS classes). A
// top-level window is asked WM_NCHITTEST first; caption and border answers become WM_NC* messages.
void TranslateMouse(HWND hwnd, const QWidget& widget, const QMouseEvent& e, bool doubleClick);
void TranslateWheel(HWND hwnd, const QWheelEvent& e);
// WM_MOUSELEAVE for a window that asked for it through TrackMouseEvent.
void TranslateLeave(HWND hwnd);
// Key messages go to the focus window; Alt and F10 make them WM_SYSKEY*.
void TranslateKey(HWND hwnd, const QKeyEvent& e, bool down);
// Dropped files arrive as WM_DROPFILES with an HDROP for DragQueryFile.
void AcceptDrag(QDragEnterEvent& e);
void TranslateDrop(HWND hwnd, QDropEvent& e);

}  // namespace sowin
