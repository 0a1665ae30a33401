/*
 * Tests MenuBoxUI, which opens a menu window beside an owning control and later reports the chosen
 * item to that control. Each test gets a COwnerWnd whose button named userNameBtn acts as the
 * owner, and whose Notify records what that button receives. The helpers open a menu, reach its
 * SOMenuWnd through the window's user data, and press an item by sending it mouse messages
 * directly. The tests check placement against a fixed work area, that a choice arrives only after
 * the click and after the menu is gone, that escape and focus loss close the menu silently, and
 * that a missing or removed owner gets nothing. TearDown destroys any menu left open so the next
 * test cannot find it by class.
 */
#include "TestSupport.h"
#include "ZarnetTestUtil.h"

#include <gtest/gtest.h>

using namespace DuiLib;

namespace {

// A window with the button that owns the menus; it records what the button receives.
class COwnerWnd : public WindowImplBase {
 public:
  // One recorded notification: its type string and its wParam.
  struct Seen {
    std::wstring type;
    WPARAM wParam;
  };
  // Kept in arrival order; each case clears it before it acts.
  std::vector<Seen> seen;

  CControlUI* Button() { return m_PaintManager.FindControl(L"userNameBtn"); }
  // Only messages whose sender is the control named userNameBtn are recorded, and every other
  // notification reaching this window is ignored.
  void Notify(TNotifyUI& msg) override {
    if (msg.pSender && msg.pSender->GetName() == L"userNameBtn")
      seen.push_back({msg.sType.str(), msg.wParam});
  }

 protected:
  CDuiString GetSkinFolder() override { return L""; }
  // The skin is inline XML: a 300x80 window holding the 120-wide owner button and a filler
  // control.
  CDuiString GetSkinFile() override {
    return LR"(<Window size="300,80"><HorizontalLayout bkcolor="#FFFFFFFF">
      <Button name="userNameBtn" text="User" width="120"/><Control/></HorizontalLayout></Window>)";
  }
  const wchar_t* GetWindowClassName() const override { return L"ZarnetMenuOwner"; }
};

// Builds a one-item menu skin whose window size is the only thing that varies, so the placement
// cases can change size alone; for example, MenuSkin(200, 300) yields size="200,300".
std::wstring MenuSkin(int width, int height) {
  return L"<Window size=\"" + std::to_wstring(width) + L"," + std::to_wstring(height) +
         L"\"><VerticalLayout bkcolor=\"#FFFFFFFF\"><List name=\"menuList\">"
         L"<ListLabelElement name=\"menu_a\" text=\"A\" height=\"28\"/></List></VerticalLayout></Window>";
}

// The menu opened last (menus are topmost tool windows of their own class).
HWND OpenMenu(CControlUI* owner, const std::wstring& skin, POINT pt) {
  // The call is expected to return 0 even when a menu opens, so the window itself is looked up by
  // class name.
  EXPECT_EQ(MenuBoxUI(owner, skin.c_str(), pt), 0);
  return FindWindowW(L"MenuWnd", nullptr);
}

SOMenuWnd* MenuOf(HWND menu) {
  // The window's GWLP_USERDATA holds its CWindowWnd pointer, and dynamic_cast yields null when
  // that object is not an SOMenuWnd.
  return dynamic_cast<SOMenuWnd*>(reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(menu, GWLP_USERDATA)));
}

// A left click on a menu item as its messages: the tests below look between the press and the
// delivery of the choice, which real input (with its event loop) does not let them.
void PressItem(HWND menu, const wchar_t* item) {
  CPaintManagerUI& pm = MenuOf(menu)->GetPaintManager();
  // Laid out as its first paint would (offscreen windows are not exposed).
  pm.UpdateLayout();
  CControlUI* control = pm.FindControl(item);
  ASSERT_NE(control, nullptr);
  RECT rc = control->GetPos();
  // Aims at the centre of the item in client coordinates; for example, an item at (0,0)-(200,28)
  // is pressed at (100,14).
  LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  SendMessageW(menu, WM_MOUSEMOVE, 0, at);
  SendMessageW(menu, WM_LBUTTONDOWN, MK_LBUTTON, at);
  // The press itself may already close the menu, so the release is sent only while the window
  // still exists.
  if (IsWindow(menu)) SendMessageW(menu, WM_LBUTTONUP, 0, at);
}

class MenuBox : public testing::Test {
 protected:
  void SetUp() override {
    zarnettest::UseRuntimeSkins();
    // The owner is shown and given a few event rounds so its layout and startup notifications are
    // finished before a test begins.
    ASSERT_NE(owner.Create(nullptr, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    owner.ShowWindow();
    UITest::ProcessEvents(5);
    // Drops anything the button recorded while the window started, so each test sees only its own
    // notifications.
    owner.seen.clear();
  }
  // Destroys every remaining menu window, one at a time, until none of the class is left.
  void TearDown() override {
    while (HWND menu = FindWindowW(L"MenuWnd", nullptr)) DestroyWindow(menu);
  }

  COwnerWnd owner;
};

}  // namespace

TEST_F(MenuBox, StaysInsideTheWorkAreaOnlyOnTheRightAndBottom) {
  // Screen 1920x1080 with a 1920x1040 work area. In the bottom-right case, 1850+200 exceeds 1920,
  // so left becomes 1920-200=1720; 900+300 exceeds 1040, so top becomes 1040-300=740. A menu 1200
  // tall cannot fit, so its top is 0; one 2000 wide gets left 0.
  SOWin::SetScreenForTest(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
  const struct {
    int width, height;
    POINT at;
    POINT expected;
  } cases[] = {
      {200, 300, {1850, 900}, {1720, 740}},  // bottom-right corner: shifted up and left
      {200, 1200, {100, 100}, {100, 0}},     // taller than the work area: top at 0
      {2000, 100, {50, 50}, {0, 50}},        // wider than the work area: left at 0
      {200, 300, {400, 300}, {400, 300}},    // fits: unchanged
      {200, 300, {-50, -20}, {-50, -20}},    // left and top are not corrected
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.at.x << "," << c.at.y);
    HWND menu = OpenMenu(owner.Button(), MenuSkin(c.width, c.height), c.at);
    ASSERT_NE(menu, nullptr);
    RECT rc;
    GetWindowRect(menu, &rc);
    EXPECT_EQ(rc.left, c.expected.x);
    EXPECT_EQ(rc.top, c.expected.y);
    // The width set by the skin is kept whatever shift is applied.
    EXPECT_EQ(rc.right - rc.left, c.width);
    // Each menu is destroyed before the next case so that FindWindowW returns the new one.
    DestroyWindow(menu);
  }
}

TEST_F(MenuBox, ChoiceReachesTheOwnerAfterTheClickWithTheHexUserData) {
  const struct {
    const wchar_t* item;
    // The expected wParam is nonzero only for menu_logout; the other two items check a delivery
    // whose wParam is zero.
    WPARAM wParam;
  } cases[] = {{L"menu_logout", 26}, {L"menu_bad", 0}, {L"menu_info", 0}};
  const std::wstring skin = zarnettest::TestSkin("menu.xml").wstring();
  for (const auto& c : cases) {
    SCOPED_TRACE(SOWin::ToUtf8(c.item));
    owner.seen.clear();
    HWND menu = OpenMenu(owner.Button(), skin, POINT{200, 200});
    ASSERT_NE(menu, nullptr);
    // The screenshot is taken once, in the menu_logout case.
    if (c.wParam) {
      EXPECT_TRUE(zarnettest::Screenshot(menu, "menu"));
    }
    PressItem(menu, c.item);
    // Right after the click handling returns, nothing has arrived: the choice is delivered later,
    // not within the click.
    EXPECT_TRUE(owner.seen.empty()) << "delivered while the click was handled";
    // Waits, up to the patience limit, until both the menu is gone and the notification has been
    // received.
    SOWin::PumpUntil([&] { return !IsWindow(menu) && !owner.seen.empty(); }, orvanta::test::kPatienceMs);
    ASSERT_EQ(owner.seen.size(), 1u);
    // The notification's type is the name of the chosen item.
    EXPECT_EQ(owner.seen[0].type, c.item);
    EXPECT_EQ(owner.seen[0].wParam, c.wParam);
    EXPECT_FALSE(IsWindow(menu));
  }
}

TEST_F(MenuBox, EscapeAndFocusLossCloseWithoutNotifying) {
  const std::wstring skin = zarnettest::TestSkin("menu.xml").wstring();
  const struct {
    const char* how;
    void (*close)(HWND menu, HWND other);
  } closings[] = {
      {"escape", [](HWND menu, HWND) { SendMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"focus loss", [](HWND menu, HWND other) { SendMessageW(menu, WM_KILLFOCUS, WPARAM(other), 0); }},
  };
  for (const auto& closing : closings) {
    SCOPED_TRACE(closing.how);
    HWND menu = OpenMenu(owner.Button(), skin, POINT{200, 200});
    ASSERT_NE(menu, nullptr);
    // Other keys and the wheel leave it open.
    SendMessageW(menu, WM_KEYDOWN, 'A', 0);
    SendMessageW(menu, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
    // Lets any closing caused by the key or the wheel take effect before the window is checked.
    UITest::ProcessEvents(10);
    ASSERT_TRUE(IsWindow(menu));
    // For focus loss, the owner window is passed as the window receiving focus.
    closing.close(menu, owner.GetHWND());
    SOWin::PumpUntil([&] { return !IsWindow(menu); }, orvanta::test::kPatienceMs);
    UITest::ProcessEvents(20);
    EXPECT_FALSE(IsWindow(menu));
  }
  // Checked once after both closings, so neither one notified the owner.
  EXPECT_TRUE(owner.seen.empty());
}

TEST_F(MenuBox, NullOwnerShowsNothing) {
  // With a null owner the call still returns 0, and no menu window exists afterwards.
  EXPECT_EQ(MenuBoxUI(nullptr, zarnettest::TestSkin("menu.xml").wstring().c_str(), POINT{10, 10}), 0);
  EXPECT_EQ(FindWindowW(L"MenuWnd", nullptr), nullptr);
}

TEST_F(MenuBox, ChoiceForAnOwnerDestroyedMeanwhileIsDropped) {
  for (bool beforeThePress : {true, false}) {
    SCOPED_TRACE(beforeThePress ? "owner gone before the press" : "owner gone before delivery");
    // A fresh owner for each case, so a removed button never affects the fixture's owner.
    COwnerWnd other;
    ASSERT_NE(other.Create(nullptr, L"", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
    HWND menu = OpenMenu(other.Button(), zarnettest::TestSkin("menu.xml").wstring(), POINT{200, 200});
    ASSERT_NE(menu, nullptr);
    auto removeOwner = [&] {
      // Removes the owner button from its parent container; the choice must then be dropped
      // whether this happens before the press or after it but before delivery.
      static_cast<CContainerUI*>(other.Button()->GetParent())->Remove(other.Button());
    };
    if (beforeThePress) removeOwner();
    PressItem(menu, L"menu_logout");
    if (!beforeThePress) removeOwner();
    SOWin::PumpUntil([&] { return !IsWindow(menu); }, orvanta::test::kPatienceMs);
    UITest::ProcessEvents(20);
    // Neither order lets the choice reach the removed button, and the menu still closes.
    EXPECT_TRUE(other.seen.empty());
    EXPECT_FALSE(IsWindow(menu));
  }
}
