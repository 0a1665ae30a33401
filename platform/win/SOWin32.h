#pragma once

// Win32 windows, messages, timers, thread queues and shell services on Qt 6.
// Every window lives on the Qt main thread (the UI thread). Handles are opaque, validated on
// each call and never reused. WPARAM, LPARAM and LRESULT are pointer-sized.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "OrvantaWinExport.h"

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using BOOL = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using HRESULT = std::int32_t;
using WCHAR = wchar_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using ATOM = WORD;
using COLORREF = DWORD;

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HCURSOR__;
using HCURSOR = HCURSOR__*;
using HICON = HCURSOR;
struct HMENU__;
using HMENU = HMENU__*;
struct HDROP__;
using HDROP = HDROP__*;
using HANDLE = void*;
using HGLOBAL = void*;
using FARPROC = void (*)();

// Handles that are GDI objects are declared here so window calls can name them.
struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;
using HRGN = HGDIOBJ;
using HPALETTE = HGDIOBJ;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct POINT {
  LONG x = 0;
  LONG y = 0;
};
struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};
struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};
using LPRECT = RECT*;
using LPPOINT = POINT*;

struct GUID {
  DWORD Data1 = 0;
  WORD Data2 = 0;
  WORD Data3 = 0;
  BYTE Data4[8] = {};
  friend bool operator==(const GUID& a, const GUID& b);
};
using CLSID = GUID;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};
using LPMSG = MSG*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct WNDCLASSEXW {
  UINT cbSize = 0;
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  HCURSOR hCursor = nullptr;
  HBRUSH hbrBackground = nullptr;
  LPCWSTR lpszMenuName = nullptr;
  LPCWSTR lpszClassName = nullptr;
  HICON hIconSm = nullptr;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams = nullptr;
  HINSTANCE hInstance = nullptr;
  HMENU hMenu = nullptr;
  HWND hwndParent = nullptr;
  int cy = 0;
  int cx = 0;
  int y = 0;
  int x = 0;
  LONG style = 0;
  LPCWSTR lpszName = nullptr;
  LPCWSTR lpszClass = nullptr;
  DWORD dwExStyle = 0;
};
using LPCREATESTRUCTW = CREATESTRUCTW*;

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;
  RECT rcPaint;
  BOOL fRestore = FALSE;
  BOOL fIncUpdate = FALSE;
  BYTE rgbReserved[32] = {};
};

struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};

struct COPYDATASTRUCT {
  ULONG_PTR dwData = 0;
  DWORD cbData = 0;
  LPVOID lpData = nullptr;
};

struct WINDOWPOS {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

struct MONITORINFO {
  DWORD cbSize = sizeof(MONITORINFO);
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags = 0;
};
struct HMONITOR__;
using HMONITOR = HMONITOR__*;

// ---- Word packing -------------------------------------------------------------------------

constexpr WORD LOWORD(std::uintptr_t v) {
  return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t v) {
  return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(
      static_cast<DWORD>((static_cast<WORD>(lo)) | (static_cast<DWORD>(static_cast<WORD>(hi)) << 16)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
  return static_cast<WPARAM>(static_cast<DWORD>(MAKELPARAM(lo, hi)));
}
constexpr LRESULT MAKELRESULT(int lo, int hi) {
  return MAKELPARAM(lo, hi);
}
constexpr int GET_X_LPARAM(LPARAM lp) {
  return static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lp)));
}
constexpr int GET_Y_LPARAM(LPARAM lp) {
  return static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lp)));
}
constexpr SHORT GET_WHEEL_DELTA_WPARAM(WPARAM wp) {
  return static_cast<SHORT>(HIWORD(wp));
}
constexpr WORD GET_KEYSTATE_WPARAM(WPARAM wp) {
  return LOWORD(wp);
}
inline LPCWSTR MAKEINTRESOURCEW(int id) {
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline LPCSTR MAKEINTRESOURCEA(int id) {
  return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(id)));
}
inline bool IS_INTRESOURCE(const void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

// ---- Messages -----------------------------------------------------------------------------

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_SETICON = 0x0080;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_CANCELMODE = 0x001F;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_NCACTIVATE = 0x0086;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_MENUSELECT = 0x011F;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
constexpr UINT WM_MOUSELAST = 0x020E;
constexpr UINT WM_SIZING = 0x0214;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_IME_CHAR = 0x0286;
constexpr UINT WM_MOUSEHOVER = 0x02A1;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_PRINT = 0x0317;
constexpr UINT WM_PRINTCLIENT = 0x0318;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_SIZE wParam
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_ACTIVATE wParam
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;

// WM_MOUSEACTIVATE results
constexpr LRESULT MA_ACTIVATE = 1;
constexpr LRESULT MA_NOACTIVATE = 3;

// Mouse key flags (low word of wParam of mouse messages)
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// Hit test codes
constexpr LRESULT HTERROR = -2;
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTCAPTION = 2;
constexpr LRESULT HTSYSMENU = 3;
constexpr LRESULT HTMINBUTTON = 8;
constexpr LRESULT HTMAXBUTTON = 9;
constexpr LRESULT HTLEFT = 10;
constexpr LRESULT HTRIGHT = 11;
constexpr LRESULT HTTOP = 12;
constexpr LRESULT HTTOPLEFT = 13;
constexpr LRESULT HTTOPRIGHT = 14;
constexpr LRESULT HTBOTTOM = 15;
constexpr LRESULT HTBOTTOMLEFT = 16;
constexpr LRESULT HTBOTTOMRIGHT = 17;
constexpr LRESULT HTCLOSE = 20;

// System commands
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// ---- Window classes and styles ------------------------------------------------------------

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_CLASSDC = 0x0040;
constexpr UINT CS_PARENTDC = 0x0080;
constexpr UINT CS_NOCLOSE = 0x0200;
constexpr UINT CS_SAVEBITS = 0x0800;
constexpr UINT CS_DROPSHADOW = 0x00020000;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_HWNDPARENT = -8;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_WNDPROC = GWLP_WNDPROC;
constexpr int GWL_USERDATA = GWLP_USERDATA;

// ShowWindow
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-2));

// GetWindow
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDLAST = 1;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_HWNDPREV = 3;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;

// PeekMessage
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// ---- Input --------------------------------------------------------------------------------

constexpr DWORD TME_HOVER = 0x00000001;
constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;

constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;
constexpr int VK_F10 = 0x79;
constexpr int VK_F12 = 0x7B;
constexpr int VK_OEM_PLUS = 0xBB;
constexpr int VK_OEM_MINUS = 0xBD;

// System cursors, as LoadCursorW(nullptr, IDC_*) takes them. The library's own cursors are
// the resource ids 104 to 113 (LoadCursorW(any module, MAKEINTRESOURCEW(id))).
inline LPCWSTR const IDC_ARROW = MAKEINTRESOURCEW(32512);
inline LPCWSTR const IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline LPCWSTR const IDC_WAIT = MAKEINTRESOURCEW(32514);
inline LPCWSTR const IDC_CROSS = MAKEINTRESOURCEW(32515);
inline LPCWSTR const IDC_UPARROW = MAKEINTRESOURCEW(32516);
inline LPCWSTR const IDC_SIZENWSE = MAKEINTRESOURCEW(32642);
inline LPCWSTR const IDC_SIZENESW = MAKEINTRESOURCEW(32643);
inline LPCWSTR const IDC_SIZEWE = MAKEINTRESOURCEW(32644);
inline LPCWSTR const IDC_SIZENS = MAKEINTRESOURCEW(32645);
inline LPCWSTR const IDC_SIZEALL = MAKEINTRESOURCEW(32646);
inline LPCWSTR const IDC_NO = MAKEINTRESOURCEW(32648);
inline LPCWSTR const IDC_HAND = MAKEINTRESOURCEW(32649);
inline LPCWSTR const IDC_APPSTARTING = MAKEINTRESOURCEW(32650);

// GetSystemMetrics. The values are fixed (96 dpi, 17-pixel scroll bars) so layouts repeat.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;

constexpr UINT SPI_GETWORKAREA = 0x0030;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD MONITORINFOF_PRIMARY = 1;

// ---- Message boxes, menus, clipboard ------------------------------------------------------

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_TOPALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_CENTERALIGN = 0x0004;
constexpr UINT TPM_RIGHTALIGN = 0x0008;
constexpr UINT TPM_VCENTERALIGN = 0x0010;
constexpr UINT TPM_BOTTOMALIGN = 0x0020;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_HDROP = 15;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// ---- Tray icon ----------------------------------------------------------------------------

constexpr DWORD NIM_ADD = 0x0;
constexpr DWORD NIM_MODIFY = 0x1;
constexpr DWORD NIM_DELETE = 0x2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATAW {
  DWORD cbSize = sizeof(NOTIFYICONDATAW);
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = nullptr;
  WCHAR szTip[128] = {};
};

// ---- Windows ------------------------------------------------------------------------------

ORVANTAWIN_EXPORT ATOM RegisterClassExW(const WNDCLASSEXW* wc);
ORVANTAWIN_EXPORT BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* wc);
ORVANTAWIN_EXPORT BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Sends WM_NCCREATE (lParam: CREATESTRUCTW*), WM_CREATE, then WM_SIZE and WM_MOVE.
// hWndParent is the parent for WS_CHILD and the owner otherwise.
ORVANTAWIN_EXPORT HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                                       int x, int y, int width, int height, HWND hWndParent, HMENU menu,
                                       HINSTANCE instance, LPVOID param);
// Destroys owned windows and children too: WM_DESTROY parent first, WM_NCDESTROY children first.
ORVANTAWIN_EXPORT BOOL DestroyWindow(HWND hwnd);
ORVANTAWIN_EXPORT BOOL IsWindow(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
ORVANTAWIN_EXPORT LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

ORVANTAWIN_EXPORT LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
ORVANTAWIN_EXPORT LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
// Same storage as the Ptr forms: user data stays pointer-sized.
ORVANTAWIN_EXPORT LONG_PTR GetWindowLongW(HWND hwnd, int index);
LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value);

ORVANTAWIN_EXPORT BOOL ShowWindow(HWND hwnd, int cmd);
ORVANTAWIN_EXPORT BOOL IsWindowVisible(HWND hwnd);
ORVANTAWIN_EXPORT BOOL IsIconic(HWND hwnd);
ORVANTAWIN_EXPORT BOOL IsZoomed(HWND hwnd);
ORVANTAWIN_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);
ORVANTAWIN_EXPORT BOOL IsWindowEnabled(HWND hwnd);
// Both send WM_SIZE at once when the client size changes, also to hidden windows.
ORVANTAWIN_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
ORVANTAWIN_EXPORT BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Screen coordinates.
ORVANTAWIN_EXPORT BOOL GetWindowRect(HWND hwnd, RECT* rect);
ORVANTAWIN_EXPORT BOOL GetClientRect(HWND hwnd, RECT* rect);
ORVANTAWIN_EXPORT BOOL ClientToScreen(HWND hwnd, POINT* pt);
ORVANTAWIN_EXPORT BOOL ScreenToClient(HWND hwnd, POINT* pt);
ORVANTAWIN_EXPORT HWND SetParent(HWND child, HWND newParent);
ORVANTAWIN_EXPORT HWND GetParent(HWND hwnd);
ORVANTAWIN_EXPORT HWND GetWindow(HWND hwnd, UINT cmd);
ORVANTAWIN_EXPORT HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
ORVANTAWIN_EXPORT BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
ORVANTAWIN_EXPORT int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount);
ORVANTAWIN_EXPORT int GetWindowTextLengthW(HWND hwnd);
ORVANTAWIN_EXPORT int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount);
ORVANTAWIN_EXPORT BOOL SetForegroundWindow(HWND hwnd);
ORVANTAWIN_EXPORT HWND GetForegroundWindow();
HWND GetActiveWindow();
ORVANTAWIN_EXPORT HWND SetFocus(HWND hwnd);
ORVANTAWIN_EXPORT HWND GetFocus();
ORVANTAWIN_EXPORT HWND SetCapture(HWND hwnd);
ORVANTAWIN_EXPORT BOOL ReleaseCapture();
HWND GetCapture();
HWND GetDesktopWindow();
// Window shape; the window takes ownership of the region.
ORVANTAWIN_EXPORT int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);

ORVANTAWIN_EXPORT BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Paints the pending update region at once (also from inside input handlers).
ORVANTAWIN_EXPORT BOOL UpdateWindow(HWND hwnd);
ORVANTAWIN_EXPORT HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
ORVANTAWIN_EXPORT BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

ORVANTAWIN_EXPORT HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
ORVANTAWIN_EXPORT BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID data, UINT winIni);
ORVANTAWIN_EXPORT int GetSystemMetrics(int index);

// ---- Messages, queues, timers -------------------------------------------------------------

// On the UI thread a direct, re-entrant call. From another thread it blocks until the UI
// thread has run the message and returns its result; 0 when the window is (or gets) destroyed.
ORVANTAWIN_EXPORT LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// From any thread; FIFO per target; FALSE for a dead target. A null hwnd posts to the
// calling thread's own queue.
ORVANTAWIN_EXPORT BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
ORVANTAWIN_EXPORT BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Blocks for the next thread message (hwnd must be null); FALSE for WM_QUIT, -1 for a
// window filter this layer does not queue. On the UI thread it keeps dispatching windows.
ORVANTAWIN_EXPORT BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
ORVANTAWIN_EXPORT BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
ORVANTAWIN_EXPORT BOOL TranslateMessage(const MSG* msg);
ORVANTAWIN_EXPORT LRESULT DispatchMessageW(const MSG* msg);
// Ends every nested loop of the UI thread (modal loops and GetMessageW).
ORVANTAWIN_EXPORT void PostQuitMessage(int exitCode);

// Same id on the same window replaces the timer. WM_TIMER (wParam = id) is low priority and
// never queued twice for one timer.
ORVANTAWIN_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
ORVANTAWIN_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id);

ORVANTAWIN_EXPORT DWORD GetCurrentThreadId();
ORVANTAWIN_EXPORT DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);

// ---- Input --------------------------------------------------------------------------------

ORVANTAWIN_EXPORT BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);
ORVANTAWIN_EXPORT HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Returns the previous cursor.
ORVANTAWIN_EXPORT HCURSOR SetCursor(HCURSOR cursor);
ORVANTAWIN_EXPORT HCURSOR GetCursor();
ORVANTAWIN_EXPORT BOOL GetCursorPos(POINT* pt);
ORVANTAWIN_EXPORT SHORT GetKeyState(int virtKey);
SHORT GetAsyncKeyState(int virtKey);

ORVANTAWIN_EXPORT UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size);
ORVANTAWIN_EXPORT UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT size);
ORVANTAWIN_EXPORT void DragFinish(HDROP drop);
void DragAcceptFiles(HWND hwnd, BOOL accept);

// ---- Menus --------------------------------------------------------------------------------

ORVANTAWIN_EXPORT HMENU CreatePopupMenu();
ORVANTAWIN_EXPORT BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR text);
BOOL CheckMenuItem(HMENU menu, UINT item, UINT check);
ORVANTAWIN_EXPORT BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
ORVANTAWIN_EXPORT BOOL DestroyMenu(HMENU menu);
ORVANTAWIN_EXPORT int GetMenuItemCount(HMENU menu);
// Returns the command with TPM_RETURNCMD (0 when dismissed); otherwise posts WM_COMMAND to
// the owner and returns TRUE when an item was chosen.
ORVANTAWIN_EXPORT BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                                      const RECT* rect);
// The window's system menu; EnableMenuItem(SC_CLOSE, MF_GRAYED) on it disables closing.
ORVANTAWIN_EXPORT HMENU GetSystemMenu(HWND hwnd, BOOL revert);

// ---- Clipboard and global memory ----------------------------------------------------------

ORVANTAWIN_EXPORT BOOL OpenClipboard(HWND owner);
ORVANTAWIN_EXPORT BOOL CloseClipboard();
ORVANTAWIN_EXPORT BOOL EmptyClipboard();
// The clipboard owns data from here on (an HBITMAP for CF_BITMAP, an HGLOBAL of UTF-32
// text for CF_UNICODETEXT).
ORVANTAWIN_EXPORT HANDLE SetClipboardData(UINT format, HANDLE data);
// The returned handle stays owned by the clipboard.
ORVANTAWIN_EXPORT HANDLE GetClipboardData(UINT format);
ORVANTAWIN_EXPORT BOOL IsClipboardFormatAvailable(UINT format);

ORVANTAWIN_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
ORVANTAWIN_EXPORT LPVOID GlobalLock(HGLOBAL mem);
ORVANTAWIN_EXPORT BOOL GlobalUnlock(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);

// ---- Shell, dialogs, tray -----------------------------------------------------------------

// Opens a file, folder or URL (or runs a program) through the desktop; the result is above 32
// on success, as the original's HINSTANCE convention says.
ORVANTAWIN_EXPORT HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR params, LPCWSTR dir,
                                          int show);
ORVANTAWIN_EXPORT HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR params, LPCSTR dir,
                                          int show);

ORVANTAWIN_EXPORT int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
struct BROWSEINFOW {
  HWND hwndOwner = nullptr;
  PIDLIST_ABSOLUTE pidlRoot = nullptr;
  LPWSTR pszDisplayName = nullptr;
  LPCWSTR lpszTitle = nullptr;
  UINT ulFlags = 0;
  BFFCALLBACK lpfn = nullptr;
  LPARAM lParam = 0;
  int iImage = 0;
};
// The result is freed with CoTaskMemFree.
ORVANTAWIN_EXPORT PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
ORVANTAWIN_EXPORT BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE list, LPWSTR path);
ORVANTAWIN_EXPORT void CoTaskMemFree(LPVOID p);

constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_EXPLORER = 0x00080000;
// Several files: lpstrFile receives the folder, then each name, each ended by a NUL, and a final
// NUL; a single choice is its whole path as usual. The chooser hook answers one path a line.
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
struct OPENFILENAMEW {
  DWORD lStructSize = sizeof(OPENFILENAMEW);
  HWND hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  LPCWSTR lpstrFilter = nullptr;  // pairs of display text and pattern, double-null ended
  LPWSTR lpstrCustomFilter = nullptr;
  DWORD nMaxCustFilter = 0;
  DWORD nFilterIndex = 0;
  LPWSTR lpstrFile = nullptr;
  DWORD nMaxFile = 0;
  LPWSTR lpstrFileTitle = nullptr;
  DWORD nMaxFileTitle = 0;
  LPCWSTR lpstrInitialDir = nullptr;
  LPCWSTR lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  LPCWSTR lpstrDefExt = nullptr;
  LPARAM lCustData = 0;
};
ORVANTAWIN_EXPORT BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
ORVANTAWIN_EXPORT BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);

HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
// On the desktop's tray when one exists, otherwise kept by this layer (see SOWin::TrayIcons).
ORVANTAWIN_EXPORT BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

// ---- Modules and mapped files -------------------------------------------------------------

ORVANTAWIN_EXPORT HMODULE LoadLibraryA(LPCSTR path);
ORVANTAWIN_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR name);
ORVANTAWIN_EXPORT BOOL FreeLibrary(HMODULE module);
ORVANTAWIN_EXPORT HMODULE GetModuleHandleW(LPCWSTR name);

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;

// A file without FILE_SHARE_* is opened for exclusive use (flock); a second exclusive open
// fails with INVALID_HANDLE_VALUE. Backslashes in the path become '/'.
ORVANTAWIN_EXPORT HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, void* security,
                                     DWORD disposition, DWORD flags, HANDLE templateFile);
// Grows the file to the mapping size; null on failure.
ORVANTAWIN_EXPORT HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh,
                                            DWORD sizeLow, LPCSTR name);
ORVANTAWIN_EXPORT LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                       SIZE_T bytes);
ORVANTAWIN_EXPORT BOOL UnmapViewOfFile(LPCVOID view);
ORVANTAWIN_EXPORT BOOL CloseHandle(HANDLE handle);
ORVANTAWIN_EXPORT BOOL DeleteFileA(LPCSTR path);

// ---- Our own extensions: loops, invokes, headless use and test hooks ----------------------

namespace SOWin {

// Runs a modal loop for hwnd on the UI thread: posted messages, timers, cross-thread sends and
// invokes keep being dispatched. Returns the result given to EndModalLoop, IDCANCEL (2) when
// the window (or its owner) is destroyed, 0 after PostQuitMessage.
ORVANTAWIN_EXPORT UINT RunModalLoop(HWND hwnd);
// Ends the innermost modal loop of hwnd; false when hwnd runs none.
ORVANTAWIN_EXPORT bool EndModalLoop(HWND hwnd, UINT result);
ORVANTAWIN_EXPORT int ModalDepth();

// Runs fn on the UI thread: at once when called there, otherwise queued (wait = block until run).
ORVANTAWIN_EXPORT void InvokeOnUiThread(std::function<void()> fn, bool wait);

// Runs the UI thread's events for about ms milliseconds (tests and busy waits).
ORVANTAWIN_EXPORT void PumpEvents(int ms);
// Pumps until pred is true or timeoutMs passed; returns pred().
ORVANTAWIN_EXPORT bool PumpUntil(const std::function<bool()>& pred, int timeoutMs);

// Renders the window and its children (also hidden or covered ones) into an image file (PNG by
// extension) or into a 32-bit DIB the caller frees with DeleteObject.
ORVANTAWIN_EXPORT bool SaveWindowImage(HWND hwnd, const std::string& path);
ORVANTAWIN_EXPORT HBITMAP CaptureWindow(HWND hwnd);

// The screen and work area GetSystemMetrics and the monitor calls report; tests set them.
ORVANTAWIN_EXPORT void SetScreenForTest(const RECT& screen, const RECT& workArea);

// Test hooks: each replaces the desktop interaction while set; pass an empty function to clear.
ORVANTAWIN_EXPORT void SetShellOpenHook(std::function<bool(const std::string& verb, const std::string& file,
                                                           const std::string& params, const std::string& dir)>
                                            hook);
// kind is "folder", "open" or "save"; returns the chosen path, empty when cancelled.
ORVANTAWIN_EXPORT void SetFileChooserHook(
    std::function<std::string(const std::string& kind, const std::string& title)> hook);
// The folder the last folder chooser was asked to open at (UTF-8), hooked or not.
ORVANTAWIN_EXPORT std::string LastFolderChooserStart();
ORVANTAWIN_EXPORT void SetMessageBoxHook(
    std::function<int(const std::wstring& text, const std::wstring& caption, UINT type)> hook);

// How many tray icons this process shows (on the desktop tray or the fake one), for tests.
ORVANTAWIN_EXPORT int TrayIconCount();

// Wide <-> UTF-8 (the system code page of this port).
ORVANTAWIN_EXPORT std::string ToUtf8(const std::wstring& s);
ORVANTAWIN_EXPORT std::wstring FromUtf8(const std::string& s);
// "skin\main\main.xml" -> "skin/main/main.xml".
std::string NormalisePath(const std::string& path);

}  // namespace SOWin
