/*
 * Tests MessageBoxUI and SaveBoxUI, modal boxes that return IDOK, IDCANCEL, IDYES or IDNO. Each
 * test first registers a handler with UITest::OnModal for the box's window class. The box is then
 * opened, and the handler, running while the box is up, inspects its controls through the skinned
 * window's paint manager and clicks a button or closes the box. Once the call returns, its result
 * is compared with what was pressed. The cases cover the buttons each style shows, the caption and
 * its default in the user's language, growth for long text, closing without a button, and posted
 * messages running while a box is open.
 */
#include "UIGettext.h"
#include "ZarnetTestUtil.h"

#include <gtest/gtest.h>

#include <map>

using namespace DuiLib;
using zarnettest::SkinnedWindow;

namespace {

// Reads at most 255 characters; the zeroed buffer makes a failed read give an empty string.
std::wstring WindowText(HWND hwnd) {
  wchar_t buffer[256] = {};
  GetWindowTextW(hwnd, buffer, 256);
  return buffer;
}

}  // namespace

TEST(MessageBox, StyleChoosesButtonsAndTheClickedOneGivesTheResult) {
  zarnettest::UseRuntimeSkins();
  zarnettest::RecordingParent parent;
  const wchar_t* kDelete = L"Are you sure you want to delete this item?";
  const wchar_t* kRestart =
      L"Language reset takes effect after restarting program. Reset now? "
      L"语言设置将在重新启动程序后生效，现在重启吗？";
  // One case: style, caption (null means the default), text, the button to press, the expected
  // result, and the buttons expected visible, in the order they are probed.
  struct Case {
    unsigned int style;
    const wchar_t* caption;
    const wchar_t* text;
    const wchar_t* press;
    int result;
    std::vector<std::wstring> visible;
  } cases[] = {
      {0, nullptr, kDelete, L"confirmBtn", IDOK, {L"confirmBtn"}},
      {1, nullptr, kDelete, L"cancelBtn", IDCANCEL, {L"cancelBtn", L"confirmBtn"}},
      {1, L"Delete", kDelete, L"confirmBtn", IDOK, {L"cancelBtn", L"confirmBtn"}},
      {4, nullptr, kRestart, L"yesBtn", IDYES, {L"noBtn", L"yesBtn"}},
      {4, nullptr, kRestart, L"noBtn", IDNO, {L"noBtn", L"yesBtn"}},
      {3, nullptr, kDelete, L"confirmBtn", IDOK, {L"confirmBtn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " pressing " << SOWin::ToUtf8(c.press));
    std::vector<std::wstring> visible;
    std::wstring title, text;
    UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* w) {
      CPaintManagerUI& pm = SkinnedWindow(w->GetHWND())->m_PaintManager;
      // Probing a fixed name order makes the visible list comparable with the expected vector.
      for (const wchar_t* name : {L"noBtn", L"yesBtn", L"cancelBtn", L"confirmBtn"})
        if (pm.FindControl(name)->IsVisible()) visible.push_back(name);
      title = WindowText(w->GetHWND());
      text = pm.FindControl(L"textText")->GetText().str();
      // Taken once, in the style-4 case that presses yes.
      if (c.style == 4 && c.result == IDYES) {
        EXPECT_TRUE(zarnettest::Screenshot(w->GetHWND(), "message_box_yes_no"));
      }
      UITest::Click(pm, c.press);
    });
    // The call blocks until the handler's click ends the box, then returns the result for that
    // button.
    EXPECT_EQ(MessageBoxUI(parent.hwnd, c.text, c.caption, c.style), c.result);
    EXPECT_EQ(visible, c.visible);
    // A null caption gives the default caption, which reads "Message" under the current language.
    EXPECT_EQ(title, c.caption ? c.caption : L"Message");
    EXPECT_EQ(text, c.text);
  }
}

TEST(MessageBox, ALongPathIsShownWholeInATallerBox) {
  zarnettest::UseRuntimeSkins();
  const std::wstring path =
      L"No file manager could open the folder /home/radiologist/OrvantaImages/CT20240301_1.2.840.113619.2.55."
      L"3.604688119.969.1268071029320/1.2.840.113619.2.55.3.604688119.969.1268071029.321.";
  // The short text is the control: only the long path should make the box taller than the skin.
  for (const std::wstring& text : {std::wstring(L"Text"), path}) {
    int boxHeight = 0, textHeight = 0, needed = 0;
    UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* w) {
      RECT box{};
      GetWindowRect(w->GetHWND(), &box);
      boxHeight = box.bottom - box.top;
      CPaintManagerUI& pm = SkinnedWindow(w->GetHWND())->m_PaintManager;
      CControlUI* label = pm.FindControl(L"textText");
      const RECT at = label->GetPos();
      textHeight = at.bottom - at.top;
      // Asks for the label's height at its current width with no height limit, meaning the height
      // that the wrapped text needs.
      needed = label->EstimateSize(SIZE{at.right - at.left, 0}).cy;
      UITest::Click(pm, L"confirmBtn");
    });
    MessageBoxUI(nullptr, text.c_str(), nullptr, 0);
    SCOPED_TRACE(SOWin::ToUtf8(text));
    EXPECT_GE(textHeight, needed);             // every line of the text has room
    EXPECT_EQ(boxHeight > 196, text == path);  // the skin's height, grown only for the path
  }
}

TEST(MessageBox, TheDefaultCaptionIsInTheUsersLanguage) {
  zarnettest::UseRuntimeSkins();
  // The current text domain and locale are saved here and restored at the end so later tests are
  // unaffected.
  const std::string domain = ui_textdomain(nullptr);
  const std::string language = ui_setlocal(0, nullptr);
  // Binds the text domain to the locale folder beside the program, then selects that domain for
  // the lookups below.
  ui_bindtextdomain("orvanta", orvanta::test::ProgramFolder().append("locale").c_str());
  ui_textdomain("orvanta");
  for (auto [shown, caption] : {std::pair{"zh_CN", L"消息"}, {"zh_TW", L"訊息"}, {"en_US", L"Message"}}) {
    // Switches the language before each box so the default caption is translated anew.
    ui_setlocal(0, shown);
    std::wstring title;
    UITest::OnModal(L"CMessageBoxUI", [&](CWindowWnd* w) {
      title = WindowText(w->GetHWND());
      UITest::Click(SkinnedWindow(w->GetHWND())->m_PaintManager, L"confirmBtn");
    });
    MessageBoxUI(nullptr, L"Text", nullptr, 0);
    EXPECT_EQ(title, caption) << shown;
  }
  ui_textdomain(domain.c_str());
  ui_setlocal(0, language.c_str());
}

TEST(MessageBox, ClosingWithoutAButtonGivesCancelForBothBoxes) {
  zarnettest::UseRuntimeSkins();
  const struct {
    const wchar_t* windowClass;
    int (*open)(HWND parent);
  } boxes[] = {
      {L"CMessageBoxUI", [](HWND p) { return MessageBoxUI(p, L"Text", nullptr, 4); }},
      {L"CSaveBoxUI", [](HWND p) { return SaveBoxUI(p, nullptr, nullptr); }},
  };
  // Three ways of closing with no button, each expected to give IDCANCEL for both box kinds.
  const struct {
    const char* how;
    void (*close)(HWND box, HWND parent);
  } closings[] = {
      {"system close", [](HWND box, HWND) { SendMessageW(box, WM_CLOSE, 0, 0); }},
      {"title bar close button",
       [](HWND box, HWND) { UITest::Click(SkinnedWindow(box)->m_PaintManager, L"closebtn"); }},
      {"owner destroyed", [](HWND, HWND parent) { DestroyWindow(parent); }},
  };
  for (const auto& box : boxes)
    for (const auto& closing : closings) {
      SCOPED_TRACE(SOWin::ToUtf8(box.windowClass) + " / " + closing.how);
      // A fresh parent for each case, because one closing destroys it.
      zarnettest::RecordingParent parent;
      HWND seen = nullptr;
      UITest::OnModal(box.windowClass, [&](CWindowWnd* w) {
        seen = w->GetHWND();
        closing.close(seen, parent.hwnd);
      });
      EXPECT_EQ(box.open(parent.hwnd), IDCANCEL);
      EXPECT_NE(seen, nullptr);
      // After the call returns, the box window no longer exists.
      EXPECT_FALSE(IsWindow(seen));
    }
}

TEST(MessageBox, SaveBoxAnswersYesNoCancel) {
  zarnettest::UseRuntimeSkins();
  zarnettest::RecordingParent parent;
  // std::map orders its keys by string, so the cases run cancelBtn, noBtn, yesBtn.
  const std::map<std::wstring, int> answers{{L"yesBtn", IDYES}, {L"noBtn", IDNO}, {L"cancelBtn", IDCANCEL}};
  for (const auto& [button, result] : answers) {
    // The key is captured by copy as name so the handler holds its own copy of the button's name.
    UITest::OnModal(L"CSaveBoxUI", [&, name = button](CWindowWnd* w) {
      if (name == L"yesBtn") {
        EXPECT_TRUE(zarnettest::Screenshot(w->GetHWND(), "save_box"));
      }
      UITest::Click(SkinnedWindow(w->GetHWND())->m_PaintManager, name.c_str());
    });
    EXPECT_EQ(SaveBoxUI(parent.hwnd, nullptr, nullptr), result) << SOWin::ToUtf8(button);
  }
}

TEST(MessageBox, MessagesPostedBeforeTheCallRunWhileTheBoxIsOpen) {
  zarnettest::UseRuntimeSkins();
  zarnettest::RecordingParent parent;
  bool boxWasOpen = false;
  // Reacts only to WM_APP + 1; if the box exists when the message runs, it screenshots the box and
  // confirms it.
  parent.onMessage = [&](UINT msg) {
    if (msg != WM_APP + 1) return;
    HWND box = FindWindowW(L"CMessageBoxUI", nullptr);
    boxWasOpen = box != nullptr;
    if (box) {
      EXPECT_TRUE(zarnettest::Screenshot(box, "message_box"));
      UITest::Click(SkinnedWindow(box)->m_PaintManager, L"confirmBtn");
    }
  };
  // Posted before the box opens, so it can only be handled by the loop running while the box is
  // open; that is what makes the call return IDOK and boxWasOpen true.
  PostMessageW(parent.hwnd, WM_APP + 1, 0, 0);
  EXPECT_EQ(MessageBoxUI(parent.hwnd, L"The folder to save the files in does not exist.", nullptr, 1), IDOK);
  EXPECT_TRUE(boxWasOpen);
}
