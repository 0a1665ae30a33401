// Popup and system menus, shown as Qt menus.

#include <QMenu>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "SOWin32.h"
#include "SOWinPrivate.h"
#include "SOWinQt.h"

using namespace sowin;

namespace {

// One entry added by AppendMenuW. `flags` holds the MF_ bits it was added with, later changed by
// CheckMenuItem and EnableMenuItem. `id` is the command id, or the submenu's handle when MF_POPUP
// is set.
struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  QString text;
};
// Menu handles are the addresses of these objects, so a handle stays unique for as long as its
// object lives in g_menus.
struct MenuObj {
  std::vector<MenuItem> items;
  HWND systemOf = nullptr;  // the window whose system menu this is
};
std::mutex g_menuMutex;  // guards g_menus
// Owns every menu. Erasing an entry frees the menu and makes its handle unknown.
std::unordered_map<HMENU, std::unique_ptr<MenuObj>> g_menus;

// The lock is released before the pointer is returned. The pointer stays valid only until
// DestroyMenu erases that handle.
MenuObj* FindMenu(HMENU menu) {
  std::lock_guard lock(g_menuMutex);
  auto it = g_menus.find(menu);
  return it == g_menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu() {
  auto obj = std::make_unique<MenuObj>();
  auto h = reinterpret_cast<HMENU>(obj.get());
  std::lock_guard lock(g_menuMutex);
  g_menus[h] = std::move(obj);
  return h;
}

// With MF_BYPOSITION, `item` indexes the items, counting separators, and an index past the end
// gives null. Otherwise it returns the first non-separator item whose id matches.
MenuItem* FindItem(MenuObj* m, UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  for (auto& i : m->items)
    if (i.id == item && !(i.flags & MF_SEPARATOR)) return &i;
  return nullptr;
}

void FillQMenu(QMenu& qm, MenuObj* m) {
  for (const MenuItem& item : m->items) {
    if (item.flags & MF_SEPARATOR) {
      qm.addSeparator();
      continue;
    }
    if (item.flags & MF_POPUP) {
      // An MF_POPUP entry's id is read back as a submenu handle. If that handle is not in g_menus,
      // the entry is left out of the shown menu.
      if (MenuObj* sub = FindMenu(reinterpret_cast<HMENU>(item.id))) FillQMenu(*qm.addMenu(item.text), sub);
      continue;
    }
    QAction* a = qm.addAction(item.text);
    // The command id travels on the action so TrackPopupMenu can read it back from the chosen
    // action.
    a->setData(QVariant::fromValue<qulonglong>(item.id));
    a->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
    a->setCheckable(item.flags & MF_CHECKED);
    a->setChecked(item.flags & MF_CHECKED);
  }
}

}  // namespace

HMENU CreatePopupMenu() {
  return NewMenu();
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCWSTR text) {
  MenuObj* m = FindMenu(menu);
  if (!m) return FALSE;
  m->items.push_back(MenuItem{flags, idNewItem, ToQString(text)});
  return TRUE;
}

BOOL CheckMenuItem(HMENU menu, UINT item, UINT check) {
  MenuObj* m = FindMenu(menu);
  MenuItem* i = m ? FindItem(m, item, check) : nullptr;
  // Returns -1 when either the menu or the item is not found.
  if (!i) return static_cast<BOOL>(-1);
  const BOOL was = (i->flags & MF_CHECKED) ? MF_CHECKED : MF_UNCHECKED;
  i->flags = (check & MF_CHECKED) ? (i->flags | MF_CHECKED) : (i->flags & ~MF_CHECKED);
  return was;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  MenuObj* m = FindMenu(menu);
  if (!m) return static_cast<BOOL>(-1);
  // SC_CLOSE on a system menu, when addressed by command, drives the window's close button instead
  // of a menu item.
  if (m->systemOf && item == SC_CLOSE && !(enable & MF_BYPOSITION)) {
    auto w = FindWindowObj(m->systemOf);
    if (!w) return static_cast<BOOL>(-1);
    const BOOL was = w->closeDisabled ? MF_GRAYED : MF_ENABLED;
    w->closeDisabled = enable & (MF_GRAYED | MF_DISABLED);
    if (w->widget && w->widget->isWindow()) {
      const bool visible = w->widget->isVisible();
      // Changing window flags on a top-level widget hides it in Qt, so a window that was visible
      // is shown again.
      w->widget->setWindowFlag(Qt::WindowCloseButtonHint, !w->closeDisabled);
      if (visible) w->widget->show();
    }
    return was;
  }
  MenuItem* i = FindItem(m, item, enable);
  if (!i) return static_cast<BOOL>(-1);
  // Returns only the item's previous MF_GRAYED and MF_DISABLED bits.
  const BOOL was = i->flags & (MF_GRAYED | MF_DISABLED);
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return was;
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard lock(g_menuMutex);
  return g_menus.erase(menu) ? TRUE : FALSE;
}

int GetMenuItemCount(HMENU menu) {
  MenuObj* m = FindMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

HMENU GetSystemMenu(HWND hwnd, BOOL) {
  auto w = FindWindowObj(hwnd);
  if (!w) return nullptr;
  // The system menu is built once per window, on first request, holding a single Close item.
  if (!w->sysMenu) {
    w->sysMenu = NewMenu();
    MenuObj* m = FindMenu(w->sysMenu);
    m->systemOf = hwnd;
    m->items.push_back(MenuItem{MF_STRING, SC_CLOSE, QStringLiteral("Close")});
  }
  return w->sysMenu;
}

namespace sowin {
void DestroyMenuOfWindow(WindowObj& w) {
  // Clearing the handle lets a later GetSystemMenu build a fresh menu instead of returning a freed
  // handle.
  if (w.sysMenu) DestroyMenu(w.sysMenu);
  w.sysMenu = nullptr;
}
}  // namespace sowin

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  MenuObj* m = FindMenu(menu);
  // Returns FALSE off the UI thread, since the QMenu cannot be shown there.
  if (!m || !IsUiThread()) return FALSE;
  UINT chosen = 0;
  QMenu qm(SOWin::WidgetOf(owner));
  FillQMenu(qm, m);
  // exec runs a nested event loop until the menu closes. Dismissing it returns null, which leaves
  // `chosen` at 0.
  if (QAction* a = qm.exec(QPoint(x, y))) chosen = static_cast<UINT>(a->data().toULongLong());
  // With TPM_RETURNCMD the command id is the result, 0 on cancel, and nothing is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Otherwise the owner receives WM_COMMAND with the id as wParam, unless TPM_NONOTIFY is set.
  if (chosen && !(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return chosen ? TRUE : FALSE;
}
