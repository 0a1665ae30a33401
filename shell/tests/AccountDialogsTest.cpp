// The account dialogs, the login state and the update check against the consultation service
// stand-in, in a running frame.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <thread>

#include "AppUpdate.h"
#include "CFindPasswordDlg.h"
#include "CLoginDlg.h"
#include "CMainFrameWnd.h"
#include "CRegisterDlg.h"
#include "ConsultFixture.h"
#include "Gossamy.h"
#include "Jorvel.h"
#include "PersonalInfoDlg.h"
#include "SOAccountStore.h"
#include "SOCountdown.h"
#include "SOWinReg.h"
#include "ShellMessages.h"
#include "SOWinQt.h"
#include "ShellTestUtil.h"
#include "UITestDriver.h"
#include "TestSupport.h"

using namespace DuiLib;

namespace {

// Gives the stored value as raw text, so a test can check that the password is not kept in the
// clear. The read's result is ignored: a failed read leaves `value` as it started, empty.
std::string Raw(const char* name) {
  std::string value;
  Gossamy::ReadHKCU(name, value);
  return value;
}

// Gives -1 when the control is missing or is not a tab layout, so comparing against page 0 or 1
// fails cleanly instead of dereferencing null.
int Page(CPaintManagerUI& pm, const wchar_t* tabs) {
  auto* layout = dynamic_cast<CTabLayoutUI*>(pm.FindControl(tabs));
  return layout ? layout->GetCurSel() : -1;
}

// The "<missing>" text makes a misspelt control name fail the comparison visibly rather than
// crash.
std::wstring Text(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* control = pm.FindControl(name);
  return control ? control->GetText().str() : L"<missing>";
}

// The index of the one visible child of a field's state layout.
int FieldState(CPaintManagerUI& pm, const wchar_t* layout) {
  auto* container = dynamic_cast<CContainerUI*>(pm.FindControl(layout));
  int shown = -1;
  // Gives -1 when no child or no container is found, and -2 when more than one child shows. For
  // example, with children hidden, visible, visible, `shown` goes -1, then 1, then -2.
  for (int i = 0; container && i < container->GetCount(); ++i)
    if (container->GetItemAt(i)->IsVisible()) shown = shown == -1 ? i : -2;
  return shown;
}

// Every message box is counted, its text kept, and confirmed.
std::vector<std::wstring> g_boxes;
// Calling AnswerBoxes again from inside the handler arms it for the next box. Every box in a test
// is then counted in order, and each is confirmed with IDOK so the code that raised it carries on.
void AnswerBoxes() {
  UITest::OnModal(L"CMessageBoxUI", [](CWindowWnd* box) {
    // The text is read while the box is still open, before Close ends it.
    g_boxes.push_back(Text(*static_cast<WindowImplBase*>(box)->GetPaintManager(), L"textText"));
    AnswerBoxes();
    box->Close(IDOK);
  });
}

// One service for a whole suite: stopping one waits for the client's idle connections.
class Account : public testing::Test {
 protected:
  // The users added here are what later tests rely on: alice/pw1 logs in, and frank's number gives
  // the masked phone on the find-password page. ASSERT in this static hook only returns from the
  // hook.
  static void SetUpTestSuite() {
    shared = new ConsultFixture;
    ASSERT_GT(shared->Start(), 0);
    shared->AddUser("alice", "pw1", "13812345678", "");
    shared->AddUser("frank", "pw2", "13987654321", "");
  }
  // Resetting the pointer leaves no dangling value for a later suite in the same process.
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  // Order matters. The Qt application must exist before any window. The registry is fresh so no
  // stored account logs in at start-up. The client is pointed at this service. Request counts are
  // cleared so each test counts only its own calls, and message boxes are re-armed and emptied.
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    shelltest::FreshRegistry();
    Web_SetSettings({service.BaseUrl(), 2000, 5000});
    service.Admin("ClearRequests");
    g_boxes.clear();
    AnswerBoxes();
  }
  // Logging out first keeps one test's login from leaking into the next. The shell-open hook is
  // reset to empty so no test's capture outlives its locals.
  void TearDown() override {
    GetJorvel()->Logout();
    CloseFrame();
    SOWin::SetShellOpenHook({});
  }
  void CloseFrame() {
    // Destroying the frame posts a quit message. Removing it lets the next frame's pumping loops
    // run; the object is freed only after its window is gone.
    if (frame && IsWindow(frame->GetHWND())) DestroyWindow(frame->GetHWND());
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    frame.reset();
  }

  // A program folder with no plug-ins, a 10 ms start-up delay and a tray. ASSERTs inside this
  // helper only return from it, so the calling test goes on after a failure.
  void Open() {
    const auto dir = shelltest::MakeProgramDir({});
    CPaintManagerUI::SetResourcePath(SOWin::FromUtf8((dir / "skin").string() + "/").c_str());
    CMainFrameWnd::Options options;
    options.programDir = dir.string() + "/";
    options.startupDelayMs = 10;
    options.trayAvailable = 1;
    frame = std::make_unique<CMainFrameWnd>(options);
    ASSERT_NE(frame->CreateFrame(), nullptr);
    ASSERT_TRUE(SOWin::PumpUntil([&] { return frame->IsCreated(); }, orvanta::test::kPatienceMs));
  }

  // Posts `message` to the frame and runs `act` inside the modal dialog of `windowClass`.
  void InDialog(const wchar_t* windowClass, UINT message, WPARAM wParam, LPARAM lParam,
                const std::function<void(WindowImplBase&, CPaintManagerUI&)>& act) {
    // `opened` proves the dialog actually ran; the Close only happens when `act` left the window
    // alive.
    bool opened = false;
    UITest::OnModal(windowClass, [&](CWindowWnd* w) {
      opened = true;
      auto* dialog = static_cast<WindowImplBase*>(w);
      act(*dialog, *dialog->GetPaintManager());
      if (IsWindow(w->GetHWND())) w->Close(IDCANCEL);
    });
    // Posted rather than sent: the frame opens the dialog while PumpUntil is pumping, so the modal
    // loop and `act` run inside that pump.
    PostMessageW(frame->GetHWND(), message, wParam, lParam);
    // For the login dialog, this also waits until the frame no longer reports it open; the short
    // pump afterwards lets the frame handle what the dialog's end left queued.
    ASSERT_TRUE(
        SOWin::PumpUntil([&] { return opened && !frame->IsLoginOpen(); }, orvanta::test::kPatienceMs));
    UITest::ProcessEvents(20);
  }

  // One instance per suite, created in SetUpTestSuite; `service` binds each test object to it.
  static ConsultFixture* shared;
  ConsultFixture& service = *shared;
  std::unique_ptr<CMainFrameWnd> frame;
};

ConsultFixture* Account::shared = nullptr;

TEST_F(Account, LoginTrimsTheNameStoresTheAccountSealedAndShowsTheUser) {
  Open();
  InDialog(L"CLoginDlg", WM_SO_LOGIN, 0, 0, [&](WindowImplBase& dialog, CPaintManagerUI& pm) {
    // Empty fields ask for them and send nothing.
    UITest::SetText(pm, L"userNameEdit", L"   ");
    // A name of spaces alone counts as empty.
    UITest::Click(pm, L"loginBtn");
    EXPECT_EQ(Text(pm, L"errorLabel"), L"Please enter the username!");
    UITest::SetText(pm, L"userNameEdit", L"  alice  ");
    UITest::SetText(pm, L"passwordEdit", L"");
    UITest::Click(pm, L"loginBtn");
    EXPECT_EQ(Text(pm, L"errorLabel"), L"Please enter the password!");
    // Neither rejection reached the service.
    EXPECT_EQ(service.Requests("Login"), 0);

    UITest::SetText(pm, L"passwordEdit", L"pw1");
    // Ticked before logging in, so the stored AutoLogin becomes "true".
    UITest::Click(pm, L"autoLoginOpt");
    UITest::Click(pm, L"loginBtn");
    // The name is shown trimmed once the login starts, and page 1 is the waiting page.
    EXPECT_EQ(Text(pm, L"userNameEdit"), L"alice");
    EXPECT_EQ(Page(pm, L"tabLayout"), 1);
    // Waiting: the dialog does not close.
    SendMessageW(dialog.GetHWND(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(dialog.GetHWND()));
    // The dialog closes itself once the answer arrives; the result is not asserted, and InDialog
    // closes it if it is still open.
    SOWin::PumpUntil([&] { return !IsWindow(dialog.GetHWND()); }, orvanta::test::kPatienceMs);
  });
  EXPECT_TRUE(GetJorvel()->IsLoggedIn());
  // The name and the auto-login flag are stored readable. The password appears neither in its
  // registry value nor quoted in the registry file, yet SOAccountStore gives it back whole.
  EXPECT_EQ(Raw("UserName"), "alice");
  EXPECT_EQ(Raw("AutoLogin"), "true");
  EXPECT_EQ(Raw("Password").find("pw1"), std::string::npos);
  EXPECT_EQ(orvanta::test::FileBytes(SOWinReg::RegistryPath()).find("\"pw1\""), std::string::npos);
  EXPECT_EQ(SOAccountStore::Password(), "pw1");
  // The frame's own login area switches to page 1 and shows the user once the login is known.
  ASSERT_TRUE(SOWin::PumpUntil([&] { return Page(*frame->GetPaintManager(), L"loginTabLayout") == 1; },
                               orvanta::test::kPatienceMs));
  EXPECT_EQ(Text(*frame->GetPaintManager(), L"userNameBtn"), L"alice");

  // Logged in, a plug-in's request for a login changes nothing.
  frame->Broadcast(SOMSG_LOGIN_REQUIRED, nullptr, nullptr);
  // Gives the broadcast time to act before checking that no dialog opened.
  UITest::ProcessEvents(30);
  EXPECT_FALSE(frame->IsLoginOpen());

  GetJorvel()->Logout();
  // Logging out returns the frame's login area to page 0 and empties the name.
  ASSERT_TRUE(SOWin::PumpUntil([&] { return Page(*frame->GetPaintManager(), L"loginTabLayout") == 0; },
                               orvanta::test::kPatienceMs));
  EXPECT_EQ(Text(*frame->GetPaintManager(), L"userNameBtn"), L"");
}

TEST_F(Account, AFailedLoginShowsTheServicesReasonAndKeepsTheStoredAccount) {
  // Stored before Open, so the checks below show that a failed login leaves this account
  // untouched.
  SOAccountStore::Save("bob", "old", false);
  Open();
  InDialog(L"CLoginDlg", WM_SO_LOGIN, 0, 0, [&](WindowImplBase& dialog, CPaintManagerUI& pm) {
    UITest::SetText(pm, L"userNameEdit", L"alice");
    UITest::SetText(pm, L"passwordEdit", L"wrong");
    UITest::Click(pm, L"loginBtn");
    // The dialog leaves the waiting page when the refusal comes back.
    ASSERT_TRUE(SOWin::PumpUntil([&] { return Page(pm, L"tabLayout") == 0; }, orvanta::test::kPatienceMs));
    EXPECT_EQ(Text(pm, L"errorLabel"), L"Incorrect username or password!");
    // A second request while the dialog is open is ignored.
    PostMessageW(frame->GetHWND(), WM_SO_LOGIN, 0, 0);
    UITest::ProcessEvents(30);
  });
  EXPECT_FALSE(GetJorvel()->IsLoggedIn());
  // Still bob with auto-login off, not the name that was typed.
  EXPECT_EQ(Raw("UserName"), "bob");
  EXPECT_EQ(Raw("AutoLogin"), "false");
}

TEST_F(Account, StoredAccountLogsInAtStartUpAndLoginRequestsFindTheOwner) {
  SOAccountStore::Save("alice", "pw1", true);
  // The service holds its answer until the dialog has been seen waiting for it.
  service.Admin("HoldNext", {{"operation", "Login"}});
  // Registered before Open because, with a stored auto-login account, the dialog opens during
  // start-up.
  bool waitingAtOpen = false;
  UITest::OnModal(L"CLoginDlg", [&](CWindowWnd* w) {
    waitingAtOpen = Page(*static_cast<WindowImplBase*>(w)->GetPaintManager(), L"tabLayout") == 1;
    // Released once asked for: a release before the call came would leave it held.
    EXPECT_TRUE(orvanta::test::WaitUntil([&] { return service.Requests("Login") > 0; }));
    // The held Login answer is let go only after the service has seen the request.
    service.Admin("ReleaseHeld");
  });
  Open();
  ASSERT_TRUE(SOWin::PumpUntil([&] { return GetJorvel()->IsLoggedIn() && !frame->IsLoginOpen(); },
                               orvanta::test::kPatienceMs));
  EXPECT_TRUE(waitingAtOpen);
  // Logged out, so the broadcast below must open the dialog.
  GetJorvel()->Logout();

  // Logged out, a plug-in's request opens the dialog owned by the window it names.
  const HWND owner = frame->GetHWND();
  HWND ownerSeen = nullptr;
  UITest::OnModal(L"CLoginDlg", [&](CWindowWnd* w) {
    ownerSeen = GetWindow(w->GetHWND(), GW_OWNER);
    w->Close(IDCANCEL);
  });
  // The first argument names the owner window for the dialog.
  frame->Broadcast(SOMSG_LOGIN_REQUIRED, owner, nullptr);
  ASSERT_TRUE(SOWin::PumpUntil([&] { return ownerSeen != nullptr; }, orvanta::test::kPatienceMs));
  EXPECT_EQ(ownerSeen, owner);
}

TEST_F(Account, RegistrationChecksEveryFieldAndCountsDownTheCodeButton) {
  Open();
  InDialog(L"CRegisterDlg", WM_SO_REGISTER, 0, 0, [&](WindowImplBase& dialog, CPaintManagerUI& pm) {
    // Focus shows the hint; leaving shows the state; an empty field left shows the hint again.
    UITest::Focus(pm, L"userNameEdit");
    // The layout shows one of its children per state; the constants name their indexes.
    EXPECT_EQ(FieldState(pm, L"userNameLabelLayout"), CRegisterDlg::kHint);
    UITest::SetText(pm, L"userNameEdit", L"  a1 ");
    UITest::KillFocus(pm);
    // The name is trimmed when focus leaves; "a1" is rejected while "carol" is accepted.
    EXPECT_EQ(Text(pm, L"userNameEdit"), L"a1");
    EXPECT_EQ(FieldState(pm, L"userNameLabelLayout"), CRegisterDlg::kInvalid);
    UITest::SetText(pm, L"userNameEdit", L"carol");
    UITest::KillFocus(pm);
    EXPECT_EQ(FieldState(pm, L"userNameLabelLayout"), CRegisterDlg::kValid);
    UITest::SetText(pm, L"phoneEdit", L"");
    UITest::KillFocus(pm);
    EXPECT_EQ(FieldState(pm, L"phoneLabelLayout"), CRegisterDlg::kHint);

    // Registering with fields missing checks all four and sends nothing.
    UITest::Click(pm, L"registerBtn");
    // The name keeps its valid state from before; the three empty fields all switch to their empty
    // state at once.
    EXPECT_EQ(FieldState(pm, L"userNameLabelLayout"), CRegisterDlg::kValid);
    EXPECT_EQ(FieldState(pm, L"passwordLabelLayout"), CRegisterDlg::kEmpty);
    EXPECT_EQ(FieldState(pm, L"phoneLabelLayout"), CRegisterDlg::kEmpty);
    EXPECT_EQ(FieldState(pm, L"verifyCodeLabelLayout"), CRegisterDlg::kEmpty);
    EXPECT_EQ(service.Requests("UserRegister"), 0);

    // The code: the button counts down 60 ticks, then may be pressed again.
    UITest::SetText(pm, L"phoneEdit", L" 13900000002 ");
    // Kept so the label restored after the countdown can be compared.
    const std::wstring label = Text(pm, L"verifyCodeSendBtn");
    UITest::Click(pm, L"verifyCodeSendBtn");
    EXPECT_EQ(Text(pm, L"verifyCodeSendBtn"), L"(60S)");
    EXPECT_FALSE(pm.FindControl(L"verifyCodeSendBtn")->IsEnabled());
    // Timer ticks are sent directly so the test does not wait a minute. 59 ticks take 60 down to
    // 1.
    for (int tick = 0; tick < 59; ++tick) SendMessageW(dialog.GetHWND(), WM_TIMER, SOCountdown::kTimerId, 0);
    EXPECT_EQ(Text(pm, L"verifyCodeSendBtn"), L"(1S)");
    EXPECT_FALSE(pm.FindControl(L"verifyCodeSendBtn")->IsEnabled());
    // The sixtieth tick restores the original label and enables the button.
    SendMessageW(dialog.GetHWND(), WM_TIMER, SOCountdown::kTimerId, 0);
    EXPECT_EQ(Text(pm, L"verifyCodeSendBtn"), label);
    EXPECT_TRUE(pm.FindControl(L"verifyCodeSendBtn")->IsEnabled());

    // A taken name is the service's error; a free one finishes on page 1.
    UITest::SetText(pm, L"userNameEdit", L"alice");
    UITest::SetText(pm, L"passwordEdit", L"secret");
    // The code is read back from the service for the number it was sent to; the padded number was
    // trimmed before sending.
    UITest::SetText(pm, L"verifyCodeEdit", SOWin::FromUtf8(service.SmsCode("13900000002")).c_str());
    UITest::Click(pm, L"registerBtn");
    EXPECT_EQ(Text(pm, L"webErrorLabel"), L"The username already exists!");
    // Trimmed to "carol"; success moves to page 1 and clears the error.
    UITest::SetText(pm, L"userNameEdit", L" carol ");
    UITest::Click(pm, L"registerBtn");
    EXPECT_EQ(Page(pm, L"registerTabLayout"), 1);
    EXPECT_EQ(Text(pm, L"webErrorLabel"), L"");
  });
  WebError error;
  // The new account logs in directly through the client, outside the dialog.
  EXPECT_TRUE(GetJorvel()->Login("carol", "secret", &error));
}

TEST_F(Account, FindPasswordWalksFourPagesWithTheTokenOfTheCode) {
  Open();
  // Written after Open and before the dialog, which fills its name field from this value.
  Gossamy::WriteHKCU("UserName", "frank");
  InDialog(L"CFindPasswordDlg", WM_SO_FINDPASSWORD, 0, 0, [&](WindowImplBase&, CPaintManagerUI& pm) {
    EXPECT_EQ(Text(pm, L"userNameEdit"), L"frank");
    UITest::Click(pm, L"userConfirmBtn");
    ASSERT_EQ(Page(pm, L"tabLayout"), 1);
    // frank's 13987654321 has 11 digits; the last four stay and seven stars hide the rest.
    EXPECT_EQ(Text(pm, L"phoneEdit"), L"*******4321");

    UITest::Click(pm, L"verifyConfirmBtn");
    EXPECT_EQ(Text(pm, L"errorVerifyCodeLabel"), L"Please enter the verification code!");
    // A missing code is caught before any call to the service.
    EXPECT_EQ(service.Requests("TokenByMobile"), 0);
    UITest::Click(pm, L"verifyCodeSendBtn");
    EXPECT_EQ(Text(pm, L"verifyCodeSendBtn"), L"(60S)");
    // The code is padded with spaces and still accepted, so it is trimmed before use.
    UITest::SetText(pm, L"verifyCodeEdit", SOWin::FromUtf8(" " + service.SmsCode("13987654321") + " ").c_str());
    UITest::Click(pm, L"verifyConfirmBtn");
    ASSERT_EQ(Page(pm, L"tabLayout"), 2);

    // Each row is checked in turn against the error it must raise: empty, too short, then not
    // matching.
    struct {
      const wchar_t* first;
      const wchar_t* second;
      const wchar_t* error;
    } checks[] = {{L"", L"", L"The password cannot be empty!"},
                  {L"ab", L"ab", L"The password format is incorrect!"},
                  {L"abc", L"", L"The two passwords are not the same!"}};
    for (const auto& c : checks) {
      UITest::SetText(pm, L"passwordEdit", c.first);
      UITest::SetText(pm, L"password2Edit", c.second);
      UITest::Click(pm, L"passwordConfirmBtn");
      EXPECT_EQ(Text(pm, L"errorPasswordLabel"), c.error);
    }
    UITest::SetText(pm, L"passwordEdit", L"newpw");
    UITest::SetText(pm, L"password2Edit", L"newpw");
    UITest::Click(pm, L"passwordConfirmBtn");
    // Page 3 follows only when both fields match and pass the format check.
    EXPECT_EQ(Page(pm, L"tabLayout"), 3);
  });
  WebError error;
  EXPECT_TRUE(GetJorvel()->Login("frank", "newpw", &error));
}

TEST_F(Account, NicknameChangesOnceAndAFailureShowsTheStoredOne) {
  WebError error;
  // Logged in before the frame opens, so the dialog shows alice's account.
  ASSERT_TRUE(GetJorvel()->Login("alice", "pw1", &error));
  Open();
  // The handler runs inside the dialog's modal loop, which Run enters below.
  UITest::OnModal(L"PersonalInfoDlg", [&](CWindowWnd* w) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(w)->GetPaintManager();
    // No nickname: the title is the user name.
    EXPECT_EQ(Text(pm, L"personal_info_userTitleLabel"), L"alice");
    EXPECT_EQ(Text(pm, L"personal_info_nickNameEdit"), L"");
    EXPECT_EQ(Text(pm, L"personal_info_mobileLabel"), L"13812345678");
    UITest::SetText(pm, L"personal_info_nickNameEdit", L"Dr. A");
    UITest::PressReturn(pm, L"personal_info_nickNameEdit");
    UITest::KillFocus(pm);
    // Return sends the change; losing focus afterwards sends no second request.
    EXPECT_EQ(service.Requests("UpdateNickName"), 1);
    EXPECT_EQ(Text(pm, L"personal_info_userTitleLabel"), L"Dr. A");

    // The service refuses: the edit shows the stored name again and the reason comes up.
    service.Admin("ScriptNext", {{"operation", "UpdateNickName"},
                                 {"body", R"({"ok":false,"error":{"code":"10020","message":"refused"}})"}});
    UITest::SetText(pm, L"personal_info_nickNameEdit", L"Nope");
    UITest::PressReturn(pm, L"personal_info_nickNameEdit");
    // The edit goes back to the last accepted nickname as soon as the refusal is handled.
    EXPECT_EQ(Text(pm, L"personal_info_nickNameEdit"), L"Dr. A");
    UITest::KillFocus(pm);
    // The refused attempt counts as the second request; the focus change adds none.
    EXPECT_EQ(service.Requests("UpdateNickName"), 2);
    w->Close(IDOK);
  });
  PersonalInfoDlg::Run(frame->GetHWND());
  // The refusal's box is the only one. Its text is the client's wording, not the body's message.
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], L"Operation refused!");
}

TEST_F(Account, FeedbackNeedsTextAndShowsTheOutcome) {
  Open();
  UITest::OnModal(L"FeedbackDlg", [&](CWindowWnd* w) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(w)->GetPaintManager();
    // An empty text sends nothing; its message box is counted after Run returns.
    UITest::Click(pm, L"sendBtn");
    EXPECT_EQ(service.Requests("Feedback"), 0);
    UITest::SetText(pm, L"feedbackEdit", L"The ruler is great");
    // The service away: the failed page, from which the form comes back with the text.
    service.Stop();
    UITest::Click(pm, L"sendBtn");
    EXPECT_EQ(Page(pm, L"switch"), 2);
    UITest::Click(pm, L"retryBtn");
    EXPECT_EQ(Page(pm, L"switch"), 0);
    EXPECT_EQ(Text(pm, L"feedbackEdit"), L"The ruler is great");
    // Restarted, and the client is pointed at it again before the second send.
    ASSERT_GT(service.Start(), 0);
    Web_SetSettings({service.BaseUrl(), 2000, 5000});
    UITest::Click(pm, L"sendBtn");
    // Page 1 is the success page.
    EXPECT_EQ(Page(pm, L"switch"), 1);
    UITest::Click(pm, L"successCloseBtn");
  });
  // Blocks in the dialog's modal loop until the handler closes it.
  FeedbackDlg::Run(frame->GetHWND());
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], L"Feedback can not be empty!");
  // Only the text sent while the service was up was recorded.
  EXPECT_EQ(service.Admin("Feedback")["texts"], nlohmann::json::array({"The ruler is great"}));
}

TEST_F(Account, StartUpNoticeOpensOnlyWebPagesOrShowsTheMessage) {
  // Each case gives the notice's type and content, whether the shell opens a page, and how many
  // boxes appear.
  struct Case {
    const char* type;
    const char* content;
    bool opened;
    size_t boxes;
  } cases[] = {{"web", "https://example.org/news", true, 0},
               {"web", "file:///etc/passwd", false, 0},
               {"msg", "Maintenance tonight", false, 1},
               {"other", "x", false, 0}};
  for (const auto& c : cases) {
    // Set before Open, because the frame asks for the notice at start-up.
    service.Admin("SetNotice", {{"noticeType", c.type}, {"noticeContent", c.content}});
    g_boxes.clear();
    std::vector<std::string> opened;
    // Captures what would be opened instead of opening it.
    SOWin::SetShellOpenHook([&](const std::string&, const std::string& file, const std::string&, const std::string&) {
      opened.push_back(file);
      return true;
    });
    Open();
    // Taken before waiting, so it can be checked for becoming visible.
    CControlUI* button = frame->GetPaintManager()->FindControl(L"notifyBtn");
    ASSERT_TRUE(
        SOWin::PumpUntil([&] { return service.Requests("UpdateCheck") > 0; }, orvanta::test::kPatienceMs));
    // The answer reaches the window after the update check: a notice it shows makes the button
    // appear; one it does not leaves nothing to wait for.
    const bool shown = std::string(c.type) == "web" || std::string(c.type) == "msg";
    if (shown)
      ASSERT_TRUE(SOWin::PumpUntil([&] { return button->IsVisible(); }, orvanta::test::kPatienceMs)) << c.type;
    else
      UITest::ProcessEvents(50);
    // Clicked even when hidden, to show that a hidden button does nothing.
    UITest::Click(*frame->GetPaintManager(), L"notifyBtn");
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.type << " " << c.content;
    EXPECT_EQ(g_boxes.size(), c.boxes) << c.type;
    // The button is hidden after use, or was never shown.
    EXPECT_FALSE(button->IsVisible());
    // Each case gets its own frame and clean request counts, so the notice is fetched again.
    CloseFrame();
    service.Admin("ClearRequests");
  }
}

// The installer's server: 3 MB at /setup.
class Update : public Account {
 protected:
  void SetUp() override {
    Account::SetUp();
    // 3 * 1024 * 1024 = 3145728 bytes, which the progress label later shows as 3.00 MB.
    body.assign(3 * 1024 * 1024, 'x');
    files.Get("/setup", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
    // 3 MB announced, 2 bytes every 0.2 s.
    files.Get("/crawl", [](const httplib::Request&, httplib::Response& res) {
      // At 2 bytes per 0.2 s, that is 10 bytes/s, so the 3145728 bytes would take about 314573 s.
      // The download is still running whenever a test cancels it.
      res.set_content_provider(3 * 1024 * 1024, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                 return sink.write("xx", 2);
                               });
    });
    // Any free loopback port; Offer builds the URL from it.
    port = files.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { files.listen_after_bind(); });
    while (!files.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The frame is closed before the file server stops, and the listening thread is joined last.
  void TearDown() override {
    Account::TearDown();
    files.stop();
    thread.join();
  }
  void Offer(const std::string& fileName, const std::string& path) {
    // The checksum is left empty; the message is the text the notice window shows.
    service.Admin("SetUpdate", {{"info",
                                 {{"version", "2.0"},
                                  {"fileName", fileName},
                                  {"checksum", ""},
                                  {"url", "http://127.0.0.1:" + std::to_string(port) + path},
                                  {"message", "Version 2.0 is out"}}}});
  }

  httplib::Server files;
  std::thread thread;
  int port = 0;
  std::string body;
};

TEST_F(Update, AnnouncedUpdateDownloadsIntoDownloadsAndShowsTheFolder) {
  // HOME points at a fresh folder, so the Downloads folder checked below is inside it.
  const auto home = orvanta::test::MakeTempDir("home");
  const std::string oldHome = std::getenv("HOME");
  ::setenv("HOME", home.c_str(), 1);
  // Despite the parent-directory prefix, the file ends up inside Downloads under its last name
  // component.
  Offer("../Orvanta-2.0.run", "/setup");
  // Seen as its loop starts, before any of the download's messages is handled.
  static CPaintManagerUI* updateWindow = nullptr;
  // The static initializer adds the observer once per process, however often this test runs. The
  // lambda has no captures, so it stores the paint manager in a static.
  static const bool watching = [] {
    CWindowWnd::AddModalObserver([](CWindowWnd* w) {
      if (std::wstring(w->GetWindowClassName()) == L"AppUpdateWindow")
        updateWindow = static_cast<WindowImplBase*>(w)->GetPaintManager();
    });
    return true;
  }();
  ASSERT_TRUE(watching);
  // The folder is shown once the download is whole; the window's labels are read then.
  std::vector<std::string> opened;
  std::wstring label;
  int percent = -1;
  // Reads the update window's labels at the moment the folder is shown, which is once the download
  // is complete.
  SOWin::SetShellOpenHook([&](const std::string&, const std::string& file, const std::string&, const std::string&) {
    opened.push_back(file);
    if (updateWindow) {
      label = Text(*updateWindow, L"progressValueLabel");
      percent = dynamic_cast<CProgressUI*>(updateWindow->FindControl(L"progress"))->GetValue();
    }
    return true;
  });
  Open();
  // The position checked below assumes this placement and size of the frame; change both together.
  MoveWindow(frame->GetHWND(), 100, 100, 1200, 800, TRUE);
  const HWND notify = frame->GetNotifyWindow().GetHWND();
  ASSERT_TRUE(SOWin::PumpUntil([&] { return IsWindowVisible(notify) != 0; }, orvanta::test::kPatienceMs));
  RECT rc;
  GetWindowRect(notify, &rc);
  EXPECT_EQ(rc.left, 932);
  EXPECT_EQ(rc.top, 718);
  EXPECT_EQ(rc.right - rc.left, 360);
  EXPECT_EQ(rc.bottom - rc.top, 150);
  EXPECT_EQ(Text(*frame->GetNotifyWindow().GetPaintManager(), L"textLabel"), L"Version 2.0 is out");
  // Kept above the frame by the desktop: its transient parent is the frame, told as a dialog's.
  QWindow* announcement = SOWin::WidgetOf(notify)->windowHandle();
  EXPECT_EQ(announcement->transientParent(), SOWin::WidgetOf(frame->GetHWND())->windowHandle());
  EXPECT_EQ(announcement->type(), Qt::Dialog);
  // The frame carries the program's icon for the task bar.
  EXPECT_FALSE(SOWin::WidgetOf(frame->GetHWND())->windowIcon().isNull());

  UITest::Click(*frame->GetNotifyWindow().GetPaintManager(), L"updateBtn");
  EXPECT_FALSE(IsWindowVisible(notify));
  ASSERT_TRUE(SOWin::PumpUntil([&] { return !opened.empty(); }, orvanta::test::kPatienceMs));
  ::setenv("HOME", oldHome.c_str(), 1);

  // The file has the server's exact bytes, and only the Downloads folder was opened.
  EXPECT_EQ(orvanta::test::FileBytes(home / "Downloads" / "Orvanta-2.0.run"), body);
  EXPECT_EQ(opened, std::vector<std::string>{(home / "Downloads").string()});
  // 3145728 bytes / 1048576 = 3.00 MB, shown for both done and total at 100 percent.
  EXPECT_EQ(label, L"3.00 MB/3.00 MB");
  EXPECT_EQ(percent, 100);
}

TEST_F(Update, TheDownloadWindowsCloseControlEscapeAndTheDesktopsCloseCancelTheDownload) {
  const auto home = orvanta::test::MakeTempDir("home-cancel");
  const std::string oldHome = std::getenv("HOME");
  ::setenv("HOME", home.c_str(), 1);
  // The crawling URL keeps the download unfinished while each way of cancelling is tried.
  Offer("Orvanta-2.0.run", "/crawl");
  // Any folder opened would mean a cancelled download counted as finished.
  int opened = 0;
  SOWin::SetShellOpenHook([&](const std::string&, const std::string&, const std::string&, const std::string&) {
    ++opened;
    return true;
  });
  // Each returns whether the input reached the window (nothing covered it, it was shown).
  const std::pair<const char*, std::function<bool(CWindowWnd*)>> ways[] = {
      {"Escape", [](CWindowWnd* window) { return UITest::KeyWindow(window->GetHWND(), VK_ESCAPE); }},
      {"close control",
       [](CWindowWnd* window) {
         return UITest::Click(*static_cast<WindowImplBase*>(window)->GetPaintManager(), L"closeBtn");
       }},
      // The desktop's close (its title bar, Alt+F4) ends the window without its own cancel.
      {"the desktop's close",
       [](CWindowWnd* window) {
         QWidget* widget = SOWin::WidgetOf(window->GetHWND());
         if (!widget) return false;
         widget->close();
         return true;
       }},
  };
  // The unfinished download lives under this name until it is finished or removed.
  const auto part = home / "Downloads" / "Orvanta-2.0.run.part";
  for (const auto& way : ways) {
    // Names the way being tried in any failure message.
    SCOPED_TRACE(way.first);
    const auto& cancel = way.second;
    Open();
    const HWND notify = frame->GetNotifyWindow().GetHWND();
    ASSERT_TRUE(SOWin::PumpUntil([&] { return IsWindowVisible(notify) != 0; }, orvanta::test::kPatienceMs));
    bool downloading = false, delivered = false;
    std::chrono::steady_clock::time_point cancelled;
    g_boxes.clear();
    UITest::OnModal(L"AppUpdateWindow", [&](CWindowWnd* window) {
      // The user cancels a window on screen, laid out, whose download has begun its file.
      CControlUI* close = static_cast<WindowImplBase*>(window)->GetPaintManager()->FindControl(L"closeBtn");
      // Waits up to 30 s until the partial file exists, the window is visible and the close
      // control has a non-empty position, so the cancel hits a live download.
      downloading = close && SOWin::PumpUntil(
                                 [&] {
                                   const RECT at = close->GetPos();
                                   return std::filesystem::exists(part) && IsWindowVisible(window->GetHWND()) &&
                                          at.right > at.left && at.bottom > at.top;
                                 },
                                 30000);
      cancelled = std::chrono::steady_clock::now();
      delivered = cancel(window);
    });
    UITest::Click(*frame->GetNotifyWindow().GetPaintManager(), L"updateBtn");
    // `downloading` is set only after the handler has cancelled.
    ASSERT_TRUE(SOWin::PumpUntil([&] { return downloading; }, orvanta::test::kPatienceMs));
    EXPECT_TRUE(delivered);
    // Closed by the cancel itself: the only other ending, the download giving up on the crawl
    // after its 30 s, would say so in a box. The bound is far past the milliseconds the close
    // takes on an idle machine.
    EXPECT_TRUE(g_boxes.empty()) << SOWin::ToUtf8(g_boxes.empty() ? L"" : g_boxes[0]);
    // Measured from the moment of the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
    // The download gives up within about a second and leaves nothing.
    EXPECT_TRUE(SOWin::PumpUntil([&] { return !std::filesystem::exists(part); }, 30000));
    // No finished file is left either.
    EXPECT_FALSE(std::filesystem::exists(home / "Downloads" / "Orvanta-2.0.run"));
    // Each way starts from a new frame and a fresh update check.
    CloseFrame();
    service.Admin("ClearRequests");
  }
  ::setenv("HOME", oldHome.c_str(), 1);
  SOWin::SetShellOpenHook(nullptr);
  EXPECT_EQ(opened, 0);
}

TEST_F(Update, NoNoticeWithoutAUsableFileName) {
  // The empty name and ".." are both unusable and must suppress the notice.
  for (const char* name : {"", ".."}) {
    Offer(name, "/setup");
    Open();
    ASSERT_TRUE(
        SOWin::PumpUntil([&] { return service.Requests("UpdateCheck") > 0; }, orvanta::test::kPatienceMs));
    // There is no visible change to wait for, so the answer gets a fixed time to arrive.
    UITest::ProcessEvents(50);
    EXPECT_FALSE(IsWindowVisible(frame->GetNotifyWindow().GetHWND())) << name;
    CloseFrame();
    service.Admin("ClearRequests");
  }
}

}  // namespace
