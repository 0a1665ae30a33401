/*
 * Declares a GDI-style drawing API that runs on Qt: colour packing helpers, the constants for
 * raster operations, pens, text formats, fonts, regions and device caps, the structures that
 * describe fonts, text metrics, bitmaps and print jobs, and the free functions that act on them. A
 * caller gets a DC from GetDC, CreateCompatibleDC or CreateDCA. It selects pens, brushes, fonts or
 * bitmaps into the DC with SelectObject, draws through that DC, and then releases or deletes it.
 * Colours travel as COLORREF values, and handles stand for objects kept behind the API.
 */
#pragma once

// GDI on Qt: device contexts for windows, memory bitmaps and printers; pens, brushes, fonts,
// regions, blits and text. A window DC draws into the window's backing image, shown at the
// next paint; a memory DC draws into the selected bitmap (32-bit B,G,R,A in memory).

#include "OrvantaWinExport.h"
#include "SOWin32.h"

// Puts red in the low byte, green in the next and blue in the third, and leaves the top byte zero.
// Each channel is masked to 8 bits first, so RGB(300, 0, 0) gives red 44 (300 & 0xFF).
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
// Each Get*Value reads one byte back out of a COLORREF, so GetGValue(RGB(10, 20, 30)) is 20.
constexpr BYTE GetRValue(COLORREF c) {
  return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c) {
  return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c) {
  return static_cast<BYTE>((c >> 16) & 0xFF);
}
// All four bytes are set, so no RGB result can equal it. The colour setters and getters return it
// when the DC handle is not found.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Raster operations: the copy family, AND, OR, XOR and fills; CAPTUREBLT needs nothing here.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// This is a flag bit, not an operation. StretchBlt clears it from rop before comparing, so SRCCOPY
// | CAPTUREBLT acts as SRCCOPY.
constexpr DWORD CAPTUREBLT = 0x40000000;

// These are the only two modes SetBkMode accepts. With OPAQUE, DrawTextW and TextOutW fill behind
// the text with the background colour.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// PS_NULL gives no outline. Dash, dot and the two mixed styles map to the matching Qt line styles.
// PS_SOLID, PS_INSIDEFRAME and any other value all draw solid.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;

// DT_TOP and DT_LEFT are zero, so a format with no alignment bits means top-left. DT_VCENTER and
// DT_BOTTOM act only together with DT_SINGLELINE, and DT_WORDBREAK is ignored with it.
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_EXPANDTABS = 0x40;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_EDITCONTROL = 0x2000;
// Any of the three ellipsis flags shortens each line at its right end to fit the rectangle width;
// the three are not told apart.
constexpr UINT DT_PATH_ELLIPSIS = 0x4000;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
constexpr UINT DT_WORD_ELLIPSIS = 0x40000;

// These weights are for lfWeight and CreateFontW's weight argument; FW_NORMAL is the LOGFONTW
// default.
constexpr int FW_DONTCARE = 0;
constexpr int FW_THIN = 100;
constexpr int FW_LIGHT = 300;
constexpr int FW_NORMAL = 400;
constexpr int FW_MEDIUM = 500;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr int FW_HEAVY = 900;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE ANTIALIASED_QUALITY = 4;
constexpr BYTE CLEARTYPE_QUALITY = 5;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FF_DONTCARE = 0;
constexpr BYTE FF_SWISS = 0x20;

constexpr int LF_FACESIZE = 32;
// Describes a font for CreateFontIndirectW and is filled by GetObjectW for a font handle. The
// defaults give normal weight, the default character set and a zero-filled face name.
struct LOGFONTW {
  LONG lfHeight = 0;  // < 0: character height in pixels; > 0: cell height
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = FW_NORMAL;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = DEFAULT_CHARSET;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  WCHAR lfFaceName[LF_FACESIZE] = {};
};

// Filled by GetTextMetricsW from Qt's integer metrics of the selected font. Only the height,
// leading, width and weight fields are kept.
struct TEXTMETRICW {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
};

// Indices for GetStockObject. HOLLOW_BRUSH is the same index as NULL_BRUSH, so both name one
// object.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;
constexpr UINT DIB_RGB_COLORS = 0;

// Describes the pixels given to CreateDIBSection, GetDIBits, SetDIBits and StretchDIBits. biSize
// starts as the structure's own size, so a default-built header is already valid in that field.
struct BITMAPINFOHEADER {
  DWORD biSize = sizeof(BITMAPINFOHEADER);
  LONG biWidth = 0;
  LONG biHeight = 0;  // < 0: top-down rows
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
// Filled by GetObjectW for a bitmap. bmWidthBytes is the row stride, and the defaults describe one
// 32-bit plane.
struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 32;
  LPVOID bmBits = nullptr;  // set for DIB sections only
};
// GetObjectW writes this larger form instead of BITMAP only when the size passed is large enough
// and the bitmap is a DIB section.
struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3] = {};
  HANDLE dshSection = nullptr;
  DWORD dsOffset = 0;
};

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT LR_DEFAULTCOLOR = 0x0;
constexpr UINT LR_CREATEDIBSECTION = 0x2000;

// Modes for SetStretchBltMode. StretchBlt smooths a scaled image only in STRETCH_HALFTONE mode;
// COLORONCOLOR and any other value scale without smoothing.
constexpr int STRETCH_HALFTONE = 4;
constexpr int COLORONCOLOR = 3;

// Combine modes for CombineRgn, followed by the region kinds that region queries return; RGN_ERROR
// (0) reports failure.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int RGN_ERROR = 0;

// GetDeviceCaps
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;

// ---- Device contexts ----------------------------------------------------------------------

// GetDC(nullptr) is the screen: a 96-dpi, 32-bit reference for compatible DCs and bitmaps.
ORVANTAWIN_EXPORT HDC GetDC(HWND hwnd);
// ReleaseDC ends a DC taken with GetDC, and DeleteDC ends one made with CreateCompatibleDC or
// CreateDCA.
ORVANTAWIN_EXPORT int ReleaseDC(HWND hwnd, HDC hdc);
ORVANTAWIN_EXPORT HDC CreateCompatibleDC(HDC hdc);
ORVANTAWIN_EXPORT BOOL DeleteDC(HDC hdc);
ORVANTAWIN_EXPORT int SaveDC(HDC hdc);
ORVANTAWIN_EXPORT BOOL RestoreDC(HDC hdc, int saved);
ORVANTAWIN_EXPORT int GetDeviceCaps(HDC hdc, int index);
HWND WindowFromDC(HDC hdc);

// ---- Objects ------------------------------------------------------------------------------

ORVANTAWIN_EXPORT HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
// Fails (FALSE) for an object still selected into a DC and for stock objects (which stay).
ORVANTAWIN_EXPORT BOOL DeleteObject(HGDIOBJ obj);
ORVANTAWIN_EXPORT HGDIOBJ GetStockObject(int index);
// type is one of the OBJ_* values below, and it picks which selected object comes back.
ORVANTAWIN_EXPORT HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
constexpr UINT OBJ_PEN = 1;
constexpr UINT OBJ_BRUSH = 2;
constexpr UINT OBJ_FONT = 6;
constexpr UINT OBJ_BITMAP = 7;
// Fills BITMAP (or DIBSECTION when size allows and the bitmap is one) / LOGFONTW.
ORVANTAWIN_EXPORT int GetObjectW(HGDIOBJ obj, int size, LPVOID out);

// A width below 1, including 0, draws 1 pixel wide. A PS_NULL pen draws nothing when LineTo or the
// shape calls use it.
ORVANTAWIN_EXPORT HPEN CreatePen(int style, int width, COLORREF color);
ORVANTAWIN_EXPORT HBRUSH CreateSolidBrush(COLORREF color);
ORVANTAWIN_EXPORT HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight,
                                    DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                                    DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                                    DWORD pitchAndFamily, LPCWSTR faceName);
HFONT CreateFontIndirectW(const LOGFONTW* lf);

ORVANTAWIN_EXPORT HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// 32-bit (B,G,R,A) and 24-bit (B,G,R) sections; *bits points at the pixels, row 0 at the top
// when biHeight < 0 and at the bottom otherwise.
ORVANTAWIN_EXPORT HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                                           HANDLE section, DWORD offset);
ORVANTAWIN_EXPORT HANDLE CopyImage(HANDLE image, UINT type, int cx, int cy, UINT flags);
ORVANTAWIN_EXPORT int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits,
                                BITMAPINFO* info, UINT usage);
ORVANTAWIN_EXPORT int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void* bits,
                                const BITMAPINFO* info, UINT usage);
// Works like StretchBlt, but the source is raw pixels laid out as info describes rather than a DC.
ORVANTAWIN_EXPORT int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                                    int ySrc, int srcWidth, int srcHeight, const void* bits,
                                    const BITMAPINFO* info, UINT usage, DWORD rop);

// ---- Drawing ------------------------------------------------------------------------------

ORVANTAWIN_EXPORT BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
// A width or height flips the picture only when its sign differs between source and destination.
// SRCCOPY, SRCAND, SRCPAINT, SRCINVERT and NOTSRCCOPY copy from src. BLACKNESS, WHITENESS and
// PATCOPY fill without reading src, and any other rop fails.
ORVANTAWIN_EXPORT BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc,
                                  int ySrc, int wSrc, int hSrc, DWORD rop);
// Returns the previous mode, or 0 for an unknown DC. The new mode is stored as given, without
// checking.
int SetStretchBltMode(HDC hdc, int mode);
// Passes a null source to StretchBlt, so only the three fill operations can succeed.
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);

// Each setter returns the previous value. For an unknown DC the colour calls return CLR_INVALID
// and the mode calls return 0. SetBkMode also returns 0, and changes nothing, for a mode other
// than TRANSPARENT or OPAQUE.
ORVANTAWIN_EXPORT COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
ORVANTAWIN_EXPORT int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);

// Paints with the brush passed in, not the selected one, and leaves out the right column and
// bottom row.
ORVANTAWIN_EXPORT int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
// LineTo draws from the current position with the selected pen and then moves the position to (x,
// y).
ORVANTAWIN_EXPORT BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
ORVANTAWIN_EXPORT BOOL LineTo(HDC hdc, int x, int y);
// Polyline leaves the current position as it found it and needs at least two points.
BOOL Polyline(HDC hdc, const POINT* points, int count);
BOOL Polygon(HDC hdc, const POINT* points, int count);
// Rectangle, Ellipse and RoundRect outline with the selected pen, fill with the selected brush,
// and cover left..right-1 by top..bottom-1.
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
// SetPixel returns the colour it was asked to write. GetPixel returns CLR_INVALID outside the DC's
// image.
ORVANTAWIN_EXPORT COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
ORVANTAWIN_EXPORT COLORREF GetPixel(HDC hdc, int x, int y);

// Text: "\n", "\r\n" and "\n\r" are each one line break. Returns the text height.
ORVANTAWIN_EXPORT int DrawTextW(HDC hdc, LPCWSTR text, int count, RECT* rect, UINT format);
// y is the top of the text cell, not the baseline.
ORVANTAWIN_EXPORT BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
// The width is the advance of the whole string and the height is the font's line height, both
// rounded up to whole pixels.
ORVANTAWIN_EXPORT BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, SIZE* size);
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm);

// ---- Regions and clipping -----------------------------------------------------------------

ORVANTAWIN_EXPORT HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
ORVANTAWIN_EXPORT HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int w, int h);
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
// The result is written into dest. The return value is a region kind, or RGN_ERROR on failure.
ORVANTAWIN_EXPORT int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
BOOL PtInRegion(HRGN region, int x, int y);
int GetRgnBox(HRGN region, RECT* rect);
BOOL OffsetRgn(HRGN region, int x, int y);
ORVANTAWIN_EXPORT int SelectClipRgn(HDC hdc, HRGN region);
ORVANTAWIN_EXPORT int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
ORVANTAWIN_EXPORT int GetClipBox(HDC hdc, RECT* rect);
ORVANTAWIN_EXPORT BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous);
BOOL GetViewportOrgEx(HDC hdc, POINT* origin);
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// ---- Rectangles ---------------------------------------------------------------------------

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* rect);
BOOL IsRectEmpty(const RECT* rect);
ORVANTAWIN_EXPORT BOOL PtInRect(const RECT* rect, POINT pt);
ORVANTAWIN_EXPORT BOOL InflateRect(RECT* rect, int dx, int dy);
BOOL OffsetRect(RECT* rect, int dx, int dy);
ORVANTAWIN_EXPORT BOOL IntersectRect(RECT* dest, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* dest, const RECT* a, const RECT* b);
ORVANTAWIN_EXPORT BOOL EqualRect(const RECT* a, const RECT* b);
BOOL CopyRect(RECT* dest, const RECT* src);

// ---- Window images and printing -----------------------------------------------------------

constexpr UINT PW_CLIENTONLY = 0x1;
// Renders the window tree (also when hidden or covered) into the DC at its origin.
BOOL PrintWindow(HWND hwnd, HDC hdc, UINT flags);

// Record that EnumPrintersA fills at level 1.
struct PRINTER_INFO_1A {
  DWORD Flags = 0;
  LPSTR pDescription = nullptr;
  LPSTR pName = nullptr;
  LPSTR pComment = nullptr;
};
constexpr DWORD PRINTER_ENUM_LOCAL = 0x2;
constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x4;
// Level 1 only. The first call without a buffer reports the size in *needed.
ORVANTAWIN_EXPORT BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, BYTE* buffer, DWORD bufferSize,
                                     DWORD* needed, DWORD* returned);

// The default printer's name: with a null buffer (or one too short) *size becomes the length in
// characters with the terminator and the answer is FALSE; FALSE with *size 0 when there is none.
ORVANTAWIN_EXPORT BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size);

struct DOCINFOW {
  int cbSize = sizeof(DOCINFOW);
  LPCWSTR lpszDocName = nullptr;
  LPCWSTR lpszOutput = nullptr;
  LPCWSTR lpszDatatype = nullptr;
  DWORD fwType = 0;
};
// Only declared, so CreateDCA can take a pointer to it (or null) without its layout being known.
struct DEVMODEA;
// A printer DC for the named printer (device); null when there is no such printer.
ORVANTAWIN_EXPORT HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* mode);
// Call these in order: StartDocW, then StartPage and EndPage around each page, then EndDoc, or
// AbortDoc to drop the job.
ORVANTAWIN_EXPORT int StartDocW(HDC hdc, const DOCINFOW* info);
ORVANTAWIN_EXPORT int StartPage(HDC hdc);
ORVANTAWIN_EXPORT int EndPage(HDC hdc);
ORVANTAWIN_EXPORT int EndDoc(HDC hdc);
int AbortDoc(HDC hdc);
