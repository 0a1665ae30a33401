// Desktop services: mapped files, modules, menus, shell open, choosers, printers, the tray.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "SODialog.h"
#include "SOGdiPlus.h"
#include "SOTestPrinters.h"
#include "SOWinQt.h"
#include "WinTestUtil.h"

namespace {

namespace fs = std::filesystem;

// The file is opened without sharing, then mapped, filled and probed by other openers. The name is
// free again only after both the view and the handles are closed, which is why the checks run in
// this order.
TEST(Shell, MappedFileIsExclusiveGrowsAndPersists) {
  const fs::path dir = orvanta::test::MakeTempDir("map");
  // Backslashes as the callers write them.
  const std::string path = (dir / "vol.raw").string();
  // The file is named with backslashes here and with forward slashes below, so the refused second
  // open shows that both spellings reach one file.
  std::string windowsPath = path;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  HANDLE file = CreateFileA(windowsPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE)
      << "no sharing means no second opener";
  // 3 × 64 × 64 × 2 = 24576 bytes, holding 12288 uint16 values 0..12287, none large enough to
  // wrap.
  const DWORD size = 3 * 64 * 64 * 2;
  // A mapping larger than the just-created empty file grows the file to that size. The size checks
  // confirm it both while mapped and after closing.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, size, nullptr);
  ASSERT_NE(mapping, nullptr);
  // Size 0 maps the whole mapping.
  auto* view = static_cast<uint16_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  for (DWORD i = 0; i < size / 2; ++i) view[i] = static_cast<uint16_t>(i);
  // A refused second creator must not truncate the file under the live mapping.
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::file_size(path), size);
  EXPECT_EQ(view[size / 2 - 1], static_cast<uint16_t>(size / 2 - 1));
  EXPECT_TRUE(UnmapViewOfFile(view));
  // A view can be unmapped only once, so the second call must fail.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(fs::file_size(path), size);
  std::ifstream in(path, std::ios::binary);
  // Byte 2000 is element 1000, which holds 1000. Reading it back shows that writes through the
  // view reached the file.
  in.seekg(2 * 1000);
  uint16_t v = 0;
  in.read(reinterpret_cast<char*>(&v), 2);
  EXPECT_EQ(v, 1000);
  // Free again once closed.
  HANDLE again = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(fs::exists(path));
}

// LoadLibraryA takes a shared-object name here, and GetProcAddress resolves C symbols such as cos
// from it.
TEST(Shell, LibrariesLoadAndResolveSymbols) {
  HMODULE m = LoadLibraryA("libm.so.6");
  ASSERT_NE(m, nullptr);
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(m, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // An unknown export gives null, as does a library path that does not exist.
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(LoadLibraryA("/nonexistent/libNothing.so"), nullptr);
}

// What the user saw of the menu the next TrackPopupMenu shows, after clicking the entry showing
// `pick` with the mouse (empty: the menu is closed with the Escape key).
struct ShownMenu {
  // Where the menu appeared, in the coordinates TrackPopupMenu was given.
  QPoint at;
  QWidget* parent = nullptr;
  std::vector<std::pair<QString, bool>> entries;  // text, enabled; a separator shows as ""
};
// TrackPopupMenu runs its own loop and does not return until the menu closes, so the answer is
// queued first. A zero-delay timer fires inside that loop once the menu is the active popup.
// `seen` is captured by reference and must outlive the call; `pick` is copied.
void AnswerNextMenu(const QString& pick, ShownMenu& seen) {
  // Cleared so that entries from an earlier menu do not accumulate.
  seen = {};
  QTimer::singleShot(0, [pick, &seen] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    seen.at = menu->pos();
    seen.parent = menu->parentWidget();
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
      seen.entries.emplace_back(a->isSeparator() ? QString() : a->text(), a->isEnabled());
      // An empty pick matches nothing, not even a separator whose text is empty.
      if (!pick.isEmpty() && a->text() == pick) chosen = a;
    }
    if (chosen) {
      // The click lands at the centre of the entry in menu coordinates, and each event also
      // carries the matching global point.
      const QPoint local = menu->actionGeometry(chosen).center();
      // Move, press, release in turn. The move has no button; the press has the left button down;
      // the release names the left button with none still held.
      for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(local), QPointF(menu->mapToGlobal(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &e);
      }
    }
    // A menu the click left open (nothing clicked, or a greyed entry) is closed as a user does.
    if (menu->isVisible()) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(menu, &escape);
    }
  });
}

// One menu is shown four times: returning the command, posting it, clicking a greyed entry, and
// closing with Escape. Each call is answered by an AnswerNextMenu queued just before it.
TEST(Shell, APopupMenuShowsItsItemsAndReturnsOrPostsTheClickedCommand) {
  HWND owner = wintest::MakeTop();
  ShowWindow(owner, SW_SHOW);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 9, L"Open Containing Folder");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 10, L"Delete");
  EXPECT_EQ(GetMenuItemCount(menu), 3);

  ShownMenu seen;
  AnswerNextMenu("Open Containing Folder", seen);
  // With TPM_RETURNCMD the call returns the clicked entry's identifier, 9.
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 33, 44, 0, owner, nullptr), 9);
  EXPECT_EQ(seen.at, QPoint(33, 44));
  // The menu is parented to the widget behind the owner window.
  EXPECT_EQ(seen.parent, SOWin::WidgetOf(owner));
  using Entries = std::vector<std::pair<QString, bool>>;
  // The separator shows as an empty, enabled entry; the greyed item is listed but disabled.
  EXPECT_EQ(seen.entries, (Entries{{"Open Containing Folder", true}, {"", true}, {"Delete", false}}));

  // Without TPM_RETURNCMD the owner gets the command as a message.
  wintest::Rec().Clear();
  AnswerNextMenu("Open Containing Folder", seen);
  // Without TPM_RETURNCMD the call returns TRUE and the command arrives later as a posted
  // WM_COMMAND. Events are therefore pumped until it appears or the patience time runs out.
  EXPECT_EQ(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr), TRUE);
  EXPECT_TRUE(SOWin::PumpUntil([&] { return wintest::Rec().Count(owner, WM_COMMAND) > 0; },
                               orvanta::test::kPatienceMs));
  // Exactly one, so the command is not delivered twice.
  EXPECT_EQ(wintest::Rec().Count(owner, WM_COMMAND), 1);
  // A greyed item takes no click, and a closed menu chooses nothing.
  for (const char* pick : {"Delete", ""}) {
    wintest::Rec().Clear();
    AnswerNextMenu(pick, seen);
    // Both cases return FALSE. The short pump afterwards gives any stray WM_COMMAND time to arrive
    // before the zero count is checked.
    EXPECT_EQ(TrackPopupMenu(menu, 0, 0, 0, 0, owner, nullptr), FALSE) << pick;
    SOWin::PumpEvents(10);
    EXPECT_EQ(wintest::Rec().Count(owner, WM_COMMAND), 0) << pick;
  }
  EXPECT_TRUE(DestroyMenu(menu));
  // A destroyed menu handle is no longer valid, so a second destroy fails.
  EXPECT_FALSE(DestroyMenu(menu));
  DestroyWindow(owner);
}

// Each shell entry point goes to a hook the test sets. Each hook is reset with an empty function
// when its part ends, so later tests see no hook.
TEST(Shell, ShellOpenAndChoosersGoThroughTheirHooks) {
  std::vector<std::string> calls;
  SOWin::SetShellOpenHook(
      [&](const std::string& verb, const std::string& file, const std::string& params, const std::string&) {
        calls.push_back(verb + "|" + file + "|" + params);
        return true;
      });
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(
                ShellExecuteA(nullptr, "open", "explorer.exe", "C:\\store\\a", nullptr, SW_SHOWNORMAL)),
            32u);
  // Null parameters reach the hook as an empty string.
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(
                ShellExecuteW(nullptr, L"open", L"https://example.org/x", nullptr, nullptr, SW_SHOWNORMAL)),
            32u);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"open|explorer.exe|C:\\store\\a", "open|https://example.org/x|"}));
  SOWin::SetShellOpenHook({});

  SOWin::SetFileChooserHook([](const std::string& kind, const std::string& title) {
    // An empty answer stands for the user cancelling.
    return kind == "folder" && title == "Select folder" ? std::string("/data/images") : std::string();
  });
  BROWSEINFOW bi;
  bi.lpszTitle = L"Select folder";
  bi.ulFlags = BIF_NEWDIALOGSTYLE;
  // The chosen folder comes back as an item-ID list that SHGetPathFromIDListW turns into a path.
  // The caller frees the list with CoTaskMemFree.
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&bi);
  ASSERT_NE(list, nullptr);
  wchar_t path[260];
  EXPECT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_STREQ(path, L"/data/images");
  CoTaskMemFree(list);
  // The helper gives the chosen folder whole, however long, and false when cancelled.
  const std::string deep = "/data/" + std::string(300, 'd');
  SOWin::SetFileChooserHook([&](const std::string& kind, const std::string& title) {
    return kind == "folder" && title == "Select folder" ? deep : std::string();
  });
  std::string folder;
  EXPECT_TRUE(SODialog::BrowseForFolder(nullptr, L"Select folder", "/start", folder));
  EXPECT_EQ(folder, deep);
  folder = "kept";
  // The title "Other" makes the hook answer empty, so the call returns false and leaves the
  // out-parameter untouched.
  EXPECT_FALSE(SODialog::BrowseForFolder(nullptr, L"Other", "", folder));
  EXPECT_EQ(folder, "kept");
  wchar_t file[8] = {};
  OPENFILENAMEW ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 8;
  // This hook answers only folder requests, so an open request gets an empty answer, which counts
  // as cancel.
  EXPECT_FALSE(GetOpenFileNameW(&ofn)) << "cancelled";
  SOWin::SetFileChooserHook(
      [](const std::string&, const std::string&) { return std::string("/a/much/too/long/name.xml"); });
  // The 25-character path cannot fit the 8-character buffer.
  EXPECT_FALSE(GetOpenFileNameW(&ofn)) << "a path longer than the buffer is refused, not cut";

  // Multiple selection: the folder and each name, NUL-separated; one file is its whole path.
  struct {
    const char* chosen;
    std::wstring buffer;  // empty: refused
  } choices[] = {{"/d/a.dcm\n/d/b c.dcm", std::wstring(L"/d\0a.dcm\0b c.dcm\0\0", 18)},
                 {"/d/a.dcm", std::wstring(L"/d/a.dcm\0\0", 10)},
                 {"/a.dcm\n/b.dcm", std::wstring(L"/\0a.dcm\0b.dcm\0\0", 15)},
                 {"/d/a.dcm\n/e/b.dcm", L""},
                 {"/d/a.dcm\n/d/sub/b.dcm", L""}};
  // The hook returns the chosen paths separated by newlines. Expected buffers are built with
  // explicit lengths because their NULs would end a plain literal: "/d", NUL, "a.dcm", NUL, "b
  // c.dcm", NUL, NUL is 2+1+5+1+7+1+1 = 18. Names in two folders, or in a folder and its
  // subfolder, have no single leading folder and are refused.
  for (const auto& c : choices) {
    const std::string chosen = c.chosen;
    SOWin::SetFileChooserHook([&](const std::string& kind, const std::string&) { return kind == "open" ? chosen : ""; });
    // Filled with '#' so that only the expected prefix is compared; nothing after the final NUL is
    // checked.
    std::wstring buffer(64, L'#');
    OPENFILENAMEW multi;
    multi.lpstrFile = buffer.data();
    multi.nMaxFile = static_cast<DWORD>(buffer.size());
    multi.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT;
    // Success is expected exactly when an expected buffer is given.
    EXPECT_EQ(GetOpenFileNameW(&multi) != FALSE, !c.buffer.empty()) << chosen;
    if (!c.buffer.empty()) {
      EXPECT_EQ(buffer.substr(0, c.buffer.size()), c.buffer) << chosen;
    }
  }
  // The helper gives whole paths in the order chosen; cancelled or too long for the result, none.
  struct {
    const char* chosen;
    size_t maxChars;
    std::vector<std::string> paths;
  } files[] = {{"/d/a.dcm\n/d/b c.dcm", 64, {"/d/a.dcm", "/d/b c.dcm"}},
               {"/d/a.dcm", 64, {"/d/a.dcm"}},
               {"/a.dcm\n/b.dcm", 64, {"/a.dcm", "/b.dcm"}},
               {"", 64, {}},
               {"/d/a.dcm\n/d/b.dcm", 8, {}}};
  // With a limit of 8 characters the two paths do not fit, so nothing is returned. An empty answer
  // is a cancel, and it also gives false with no paths.
  for (const auto& f : files) {
    const std::string chosen = f.chosen;
    SOWin::SetFileChooserHook([&](const std::string& kind, const std::string&) { return kind == "open" ? chosen : ""; });
    std::vector<std::string> paths;
    // The filter holds its description and pattern separated by NULs, ending in a double NUL.
    EXPECT_EQ(SODialog::ChooseFiles(nullptr, L"DICOM \0*.*\0\0", f.maxChars, paths), !f.paths.empty()) << chosen;
    EXPECT_EQ(paths, f.paths) << chosen;
  }
  SOWin::SetFileChooserHook({});
}

// The test printer is added under the Qt application that printing needs. It is then found through
// the spooler API, opened as a device context, drawn on over two pages, and checked in the PDF it
// writes.
TEST(Shell, PdfPrinterIsListedAndPrintsPages) {
  orvanta::test::EnsureQtApp();
  const fs::path dir = orvanta::test::MakeTempDir("print");
  SOWin::AddPdfPrinterForTest("Test PDF", dir.string());
  DWORD needed = 0, returned = 0;
  // With no buffer the first call fails and only reports the bytes needed; the second call fills a
  // buffer of that size.
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 1, nullptr, 0, &needed,
                             &returned));
  ASSERT_GT(needed, 0u);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumPrintersA(6, nullptr, 1, buf.data(), needed, &needed, &returned));
  // Level 1 results are PRINTER_INFO_1A records at the buffer's start, with their strings stored
  // after them in the same buffer.
  auto* entries = reinterpret_cast<PRINTER_INFO_1A*>(buf.data());
  bool found = false;
  for (DWORD i = 0; i < returned; ++i) found |= std::string(entries[i].pName) == "Test PDF";
  EXPECT_TRUE(found);

  // A name that no printer has gives no device context.
  EXPECT_EQ(CreateDCA(nullptr, "No Such Printer", nullptr, nullptr), nullptr);
  HDC dc = CreateDCA(nullptr, "Test PDF", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  const int width = GetDeviceCaps(dc, PHYSICALWIDTH);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  EXPECT_GT(dpi, 0);
  // Physical width in pixels divided by pixels per inch gives inches, and 25.4 times that gives
  // millimetres. For example, 2480 pixels at 300 dpi give about 210 mm, A4's width, which must
  // hold within 6 mm.
  EXPECT_NEAR(width * 25.4 / dpi, 210, 6) << "A4 by default";
  DOCINFOW di;
  di.lpszDocName = L"SOPRINTNAME";
  ASSERT_GE(StartDocW(dc, &di), 1);
  for (int page = 0; page < 2; ++page) {
    ASSERT_GE(StartPage(dc), 1);
    RECT r{100, 100, 1000, 600};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // GDI+ draws onto the same printer page as the GDI fill.
    Gdiplus::Graphics g(dc);
    Gdiplus::Pen pen(Gdiplus::Color(255, 255, 0, 0), 10);
    EXPECT_EQ(g.DrawLine(&pen, 0, 0, 500, 500), Gdiplus::Ok);
    EndPage(dc);
  }
  EXPECT_GE(EndDoc(dc), 1);
  DeleteDC(dc);
  const fs::path pdf = dir / "SOPRINTNAME.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  std::ifstream in(pdf, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // rfind from position 0 matches only at the start, so the file must begin with the PDF
  // signature.
  EXPECT_EQ(content.rfind("%PDF", 0), 0u);
  // Two pages were started, so the page tree must count 2.
  EXPECT_NE(content.find("/Count 2"), std::string::npos);
}

// A tray icon is keyed by window and identifier, so adding the same pair twice fails. Icons are
// counted against the count found beforehand rather than against zero. The clipboard part writes
// wide text, closes, then reopens and reads it back.
TEST(Shell, TrayIconsAndTextClipboard) {
  HWND h = wintest::MakeTop();
  NOTIFYICONDATAW nid;
  nid.hWnd = h;
  nid.uID = 1;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = 8070;
  wcscpy(nid.szTip, L"Orvanta");
  const int before = SOWin::TrayIconCount();
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_EQ(SOWin::TrayIconCount(), before + 1);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_EQ(SOWin::TrayIconCount(), before);

  ASSERT_TRUE(OpenClipboard(h));
  EmptyClipboard();
  // The non-ASCII characters show that wide text survives unchanged.
  const std::wstring text = L"Patient 张三";
  // Room for the terminating NUL, which the read-back relies on to find the end.
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(mem), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(mem);
  // On success the clipboard owns the memory, so it is not freed here.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, mem), mem);
  CloseClipboard();
  ASSERT_TRUE(OpenClipboard(h));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  HANDLE back = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(back))), text);
  CloseClipboard();
  // Emptying needs an open clipboard, and it was just closed.
  EXPECT_FALSE(EmptyClipboard()) << "closed";
  DestroyWindow(h);
}

}  // namespace
