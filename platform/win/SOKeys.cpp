// The one table between Qt's keys and the virtual-key codes: windows turn Qt's key events into
// WM_KEYDOWN, and the test driver turns a virtual key back into Qt's input.

#include <Qt>

#include <iterator>

#include "SOWin32.h"
#include "SOWinQt.h"

namespace SOWin {

namespace {

struct KeyPair {
  UINT vk;
  int qt;
};

// A virtual key's first row gives its Qt key; every row gives a Qt key's virtual key.
constexpr KeyPair kKeys[] = {
    {VK_BACK, Qt::Key_Backspace}, {VK_TAB, Qt::Key_Tab},         {VK_RETURN, Qt::Key_Return},
    {VK_RETURN, Qt::Key_Enter},   {VK_SHIFT, Qt::Key_Shift},     {VK_CONTROL, Qt::Key_Control},
    {VK_MENU, Qt::Key_Alt},       {VK_PAUSE, Qt::Key_Pause},     {VK_CAPITAL, Qt::Key_CapsLock},
    {VK_ESCAPE, Qt::Key_Escape},  {VK_SPACE, Qt::Key_Space},     {VK_PRIOR, Qt::Key_PageUp},
    {VK_NEXT, Qt::Key_PageDown},  {VK_END, Qt::Key_End},         {VK_HOME, Qt::Key_Home},
    {VK_LEFT, Qt::Key_Left},      {VK_UP, Qt::Key_Up},           {VK_RIGHT, Qt::Key_Right},
    {VK_DOWN, Qt::Key_Down},      {VK_INSERT, Qt::Key_Insert},   {VK_DELETE, Qt::Key_Delete},
    {VK_OEM_PLUS, Qt::Key_Plus},  {VK_OEM_MINUS, Qt::Key_Minus}, {VK_MULTIPLY, Qt::Key_Asterisk},
    {VK_DIVIDE, Qt::Key_Slash}};

}  // namespace

int VirtualKeyOf(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 'A' + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return '0' + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + (key - Qt::Key_F1);
  for (const KeyPair& pair : kKeys)
    if (pair.qt == key) return int(pair.vk);
  return 0;
}

int QtKeyOf(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + int(vk - 'A');
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + int(vk - '0');
  if (vk >= VK_F1 && vk < VK_F1 + 24) return Qt::Key_F1 + int(vk - VK_F1);
  for (const KeyPair& pair : kKeys)
    if (pair.vk == vk) return pair.qt;
  return 0;
}

}  // namespace SOWin
