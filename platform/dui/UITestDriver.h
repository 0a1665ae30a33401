#pragma once

// Drives windows from tests as a user does: the mouse and the keyboard enter as the windowing
// system's input on the native window under the pointer, with a user's pace (a pointer move
// before a press, a press that lasts, a second click inside the double-click interval), so the
// class styles, hit testing, focus and the translation into WM_* messages all take part.
// Only DeliverEvent hands an event to a control directly, for tests that mean "this event
// arrives". Modal windows are answered as they open.

#include "OrvantaDuiExport.h"
#include "UIWindow.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib::UITest {

// ---- Skinned controls, found by name in the manager's tree ----
// Each fails (false) when the control is missing, hidden, disabled or of another kind, when its
// window is not shown, or when another window covers the point a user would click. A control
// outside its scrolled container's view is brought into view with the mouse wheel first.

// A left click on the middle of the control; the second form for a control without a name (a
// button inside a list row).
ORVANTADUI_EXPORT bool Click(CPaintManagerUI& pm, const wchar_t* name);
ORVANTADUI_EXPORT bool Click(CControlUI* control);
// Two left clicks inside the double-click interval.
ORVANTADUI_EXPORT bool DoubleClick(CPaintManagerUI& pm, const wchar_t* name);
// A right click (press and release) on the middle of the control; the second form for a control
// without a name.
ORVANTADUI_EXPORT bool RightClick(CPaintManagerUI& pm, const wchar_t* name);
ORVANTADUI_EXPORT bool RightClick(CControlUI* control);
// A left click at a point of the window's client area, in skin coordinates.
ORVANTADUI_EXPORT bool ClickAt(CPaintManagerUI& pm, POINT pt);
// Wheel notches over the control; positive steps turn the wheel away from the user (up).
ORVANTADUI_EXPORT bool Wheel(CPaintManagerUI& pm, const wchar_t* name, int steps);
// A left-button drag between two points of the window's client area, in skin coordinates.
ORVANTADUI_EXPORT bool Drag(CPaintManagerUI& pm, POINT from, POINT to);

// Clicks into an edit (or the text part of an edit combo) and types `text` at the caret.
ORVANTADUI_EXPORT bool Type(CPaintManagerUI& pm, const wchar_t* name, const wchar_t* text);
// Clicks into an edit, selects its whole text and types `text` over it (empty: deletes it).
ORVANTADUI_EXPORT bool SetText(CPaintManagerUI& pm, const wchar_t* name, const wchar_t* text);
// Gives the control the focus as a user would: a click for an edit, the Tab key otherwise.
ORVANTADUI_EXPORT bool Focus(CPaintManagerUI& pm, const wchar_t* name);
// Moves the focus on from the focused control with the Tab key.
ORVANTADUI_EXPORT void KillFocus(CPaintManagerUI& pm);
// The Enter key in the named control (focused first).
ORVANTADUI_EXPORT bool PressReturn(CPaintManagerUI& pm, const wchar_t* name);
// A key (virtual-key code, with MK_SHIFT / MK_CONTROL) in the named control (focused first).
ORVANTADUI_EXPORT bool PressKey(CPaintManagerUI& pm, const wchar_t* name, UINT vk, UINT keys = 0);

// Selects an item: a list row is scrolled into view and clicked; a combo is opened with a click
// and its item clicked in the drop-down. A tab layout has no input of its own (the window
// switches it when one of its buttons is clicked): its page is selected directly.
ORVANTADUI_EXPORT bool SelectItem(CPaintManagerUI& pm, const wchar_t* name, int index);
// Scrolls row `index` of a list into view and double-clicks it.
ORVANTADUI_EXPORT bool ActivateItem(CPaintManagerUI& pm, const wchar_t* name, int index);
// Scrolls row `index` of a list into view and right-clicks it (its context menu).
ORVANTADUI_EXPORT bool RightClickItem(CPaintManagerUI& pm, const wchar_t* name, int index);

// Hands the control one event of `type` (EVENTTYPE_UI) as the engine would after translating a
// message, without any input: for tests about the event itself.
ORVANTADUI_EXPORT bool DeliverEvent(CPaintManagerUI& pm, const wchar_t* name, int type, WPARAM wParam = 0,
                                    LPARAM lParam = 0);

// ---- Plain windows; points in the window's client coordinates (pixels) ----
// `keys` holds MK_SHIFT / MK_CONTROL pressed during the gesture.
enum class Button { Left, Right, Middle };
ORVANTADUI_EXPORT bool ClickWindow(HWND hwnd, POINT pt, Button button = Button::Left, UINT keys = 0);
ORVANTADUI_EXPORT bool DoubleClickWindow(HWND hwnd, POINT pt, UINT keys = 0);
ORVANTADUI_EXPORT bool DragWindow(HWND hwnd, POINT from, POINT to, Button button = Button::Left,
                                  UINT keys = 0);
ORVANTADUI_EXPORT bool WheelWindow(HWND hwnd, POINT pt, int steps, UINT keys = 0);
// A pointer move with no button pressed.
ORVANTADUI_EXPORT bool MoveWindowPointer(HWND hwnd, POINT pt);
// A key pressed and released in the top-level window holding hwnd (it reaches that window's
// focus), and text typed there.
ORVANTADUI_EXPORT bool KeyWindow(HWND hwnd, UINT vk, UINT keys = 0);
ORVANTADUI_EXPORT bool TypeWindow(HWND hwnd, const wchar_t* text);

// When a modal window of `windowClass` opens, `answer` runs inside its loop (once).
ORVANTADUI_EXPORT void OnModal(const std::wstring& windowClass,
                               std::function<void(CWindowWnd* window)> answer);
// Runs the UI thread's events (posted messages, queued notifications) for about ms.
ORVANTADUI_EXPORT void ProcessEvents(int ms = 0);
// Renders the window's client area to a PNG file.
ORVANTADUI_EXPORT bool SaveWindowPng(CPaintManagerUI& pm, const std::string& path);

// ---- Popup menus ----
// One entry of a popup menu as the user reads it (separators are not entries).
struct MenuEntry {
  std::wstring text;
  bool enabled = true;
  bool checked = false;
  bool operator==(const MenuEntry&) const = default;
};
// A menu as it was shown: where (its top-left corner on the screen) and what it offered.
struct ShownMenu {
  POINT at{};
  std::vector<MenuEntry> entries;
};

// Answers the popup menus that open while it lives, as a user does: each menu is read when it is
// shown and handed to `choose`, and the entry whose text it returns is clicked with the mouse; an
// empty text, or one the menu does not offer enabled, closes the menu with the Escape key.
// While several live, the newest answers. A menu that opens while none lives stays open, as it
// would for a user who looks away.
class ORVANTADUI_EXPORT PopupMenus {
 public:
  using Choose = std::function<std::wstring(const std::vector<MenuEntry>& entries)>;
  explicit PopupMenus(Choose choose);
  // Clicks the entry showing `text` in every menu.
  explicit PopupMenus(const std::wstring& text);
  ~PopupMenus();
  PopupMenus(const PopupMenus&) = delete;
  PopupMenus& operator=(const PopupMenus&) = delete;

  // The menus shown so far, in order.
  const std::vector<ShownMenu>& Shown() const;
  // How many of them had an entry clicked (the others were closed).
  int Picked() const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace DuiLib::UITest

// Boxes that only a user closes (message boxes) must not wait for ever in a test that did not
// expect them: a modal window of one of `classes` (a list ended by null) that no OnModal answer
// and nothing already queued answers is closed a moment after it opens, and reported through
// `report` with its class and the texts it shows. Called by the shared test main, which finds
// it by this name when the test program has loaded this library.
extern "C" ORVANTADUI_EXPORT void OrvantaReportUnansweredModals(const wchar_t* const* classes,
                                                                void (*report)(const char* what));
