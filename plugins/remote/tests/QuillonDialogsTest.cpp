// The consultation creation dialog and its parts, offscreen against the consultation service
// in process.

#include "TestSupport.h"
#include <filesystem>

#include <qrencode.h>

#include "DiagCreateDlg.h"
#include "HostWindow.h"
#include "LinkManager.h"
#include "TeamDialogs.h"
#include "MemberDialogs.h"
#include "TeamWnd.h"
#include "TeamLink.h"
#include "IKelvast.h"
#include "LikedTeams.h"
#include "OrderCreation.h"
#include "RemoteWebSupport.h"
#include "UITestDriver.h"
#include "Waiting.h"

using namespace DuiLib;

namespace {

// Points the DuiLib resource path at the source tree's runtime/skin folder, with a trailing slash
// so skin file names can be appended directly, after making sure the Qt application exists; each
// UI test calls it before it creates any window that loads a skin.
void UseRuntimeSkins() {
  orvanta::test::EnsureQtApp();
  const auto skins =
      orvanta::test::SourceRoot() / "runtime" / "skin";
  CPaintManagerUI::SetResourcePath((skins.wstring() + L"/").c_str());
}

SeriesRecord Series(const std::string& uid, const std::string& modality, int images) {
  SeriesRecord s;
  s.seriesUID = uid;
  s.modality = modality;
  s.seriesNumber = uid.substr(uid.size() - 1);
  s.instances.resize(images);
  return s;
}

// Every message box is confirmed and its text kept.
std::vector<std::wstring> g_boxes;
// Arms a handler for the next CMessageBoxUI modal. It records the text of the box's textText
// control, or an empty string when that control is missing, and registers itself again before
// closing, so a later box is answered too. Each test clears g_boxes before arming, so the
// comparisons see only that test's boxes.
void AnswerBoxes() {
  UITest::OnModal(L"CMessageBoxUI", [](CWindowWnd* box) {
    CControlUI* text = static_cast<WindowImplBase*>(box)->GetPaintManager()->FindControl(L"textText");
    g_boxes.push_back(text ? text->GetText().str() : L"");
    AnswerBoxes();
    box->Close(IDOK);
  });
}

}  // namespace

// The joined modalities drop duplicates and keep first-seen order, and SR and OT never appear. For
// example CT,CT,MR,OT gives "CT,MR", and SR,OT alone gives an empty string.
TEST(OrderCreationRules, ModalitiesAndTheRequestComeFromTheChosenSeries) {
  const struct {
    std::vector<std::string> modalities;
    std::string joined;
  } cases[] = {{{"CT", "CT", "MR", "OT"}, "CT,MR"}, {{"SR", "OT"}, ""}, {{"US", "CR", "US", "PT"}, "US,CR,PT"}};
  for (const auto& c : cases) {
    std::vector<SeriesRecord> series;
    for (const std::string& m : c.modalities) series.push_back(Series("1.1", m, 1));
    EXPECT_EQ(OrderCreation::Modalities(series), c.joined);
  }

  PatientRecord study;
  study.patientName = "Li^Na";
  study.patientID = "P7";
  study.patientSex = "F";
  study.patientAge = "045Y";
  study.studyUID = "1.2.3";
  study.series = {Series("1.2.3.1", "CT", 2), Series("1.2.3.2", "MR", 3)};
  TeamRecord team;
  DiagnosticCreateRequest request;
  EXPECT_FALSE(OrderCreation::BuildRequest(study, team, "", request));  // neither id nor sid
  team.sid = "T100";  // a liked team carries only its code
  // Succeeds with only the sid. The image count is the sum of instance counts over all series: 2
  // CT plus 3 MR gives 5.
  ASSERT_TRUE(OrderCreation::BuildRequest(study, team, "please", request));
  EXPECT_EQ(request.teamSid, "T100");
  EXPECT_EQ(request.modalities, "CT,MR");
  EXPECT_EQ(request.seriesUIDs, (std::vector<std::string>{"1.2.3.1", "1.2.3.2"}));
  EXPECT_EQ(request.imageCount, 5);
  EXPECT_EQ(request.patientName, "Li^Na");
  EXPECT_EQ(request.patientAge, "045Y");
  EXPECT_EQ(request.comments, "please");
  // With no series left, the request is refused even though the team now has a sid.
  study.series.clear();
  EXPECT_FALSE(OrderCreation::BuildRequest(study, team, "", request));
}

// A refused order marks the study failed, but never the study of another consultation.
TEST_F(RemoteWebTest, ARefusedOrderMarksOnlyAStudyWithoutConsultation) {
  // The reporter creates the team and makes it private. The client then orders against it, so the
  // service refuses the order.
  Login("reporter");
  TeamRecord team = CreateTeam("Private", "13800000002");
  ASSERT_TRUE(Web_TeamUpdateType(team.id, "PRIVATE", &team, nullptr));
  Login("client");
  // StoreLocalStudy("X") yields the patient id "P1_X" that the lookups below use.
  StoreLocalStudy("1.2.840.77.1");
  StoreLocalStudy("1.2.840.77.2");
  IKelvast* store = Gossamy::LocalDB();
  PatientRecord fresh, taken;
  ASSERT_TRUE(store->GetPatientRecord("P1_1.2.840.77.1", fresh, true));
  ASSERT_TRUE(store->GetPatientRecord("P1_1.2.840.77.2", taken, true));
  // The second study gets a consultation of its own: a remote id and remoteState 2, which the
  // refusal must not overwrite.
  store->SetPatientText(taken.id.c_str(), "remoteID", "DX-OTHER");
  store->SetPatientState(taken.id.c_str(), "remoteState", 2);

  DiagnosticRecord answer;
  WebError error;
  // The refusal reports false and fills error.code with the service's code.
  EXPECT_FALSE(OrderCreation::Create(fresh, team, "", &answer, &error));
  EXPECT_FALSE(error.code.empty());
  EXPECT_FALSE(OrderCreation::Create(taken, team, "", &answer, &error));
  PatientRecord after;
  ASSERT_TRUE(store->GetPatientRecord(fresh.id.c_str(), after, false));
  // The study without a consultation now carries remoteState 4, the mark the refusal writes.
  EXPECT_EQ(after.remoteState, 4);
  ASSERT_TRUE(store->GetPatientRecord(taken.id.c_str(), after, false));
  // The study that already had a consultation keeps both its state and its remote id.
  EXPECT_EQ(after.remoteState, 2);
  EXPECT_EQ(after.remoteID, "DX-OTHER");
}

TEST_F(RemoteWebTest, CreationDialogSendsTheCheckedSeriesOnceToTheSearchedTeam) {
  UseRuntimeSkins();
  // A short result delay lets the success page close the dialog quickly. The end of the test puts
  // the delay back to 1500 so it does not carry into later tests.
  UIX_Waiting::SetResultDelay(30);
  Login("reporter");
  const TeamRecord team = CreateTeam("Public", "13800000002");
  Login("client");
  // Clears existing orders and liked teams. This lets the test check that the search likes exactly
  // one team and creates exactly one order.
  MyLink::Instance()->Clear();
  // Iterates over a copy, because Unlike changes the list that Teams() returns.
  for (const TeamRecord& liked : std::vector<TeamRecord>(LikedTeams::Instance().Teams())) LikedTeams::Instance().Unlike(liked);
  StoreLocalStudy("1.2.840.88.1");
  PatientRecord study;
  ASSERT_TRUE(Gossamy::LocalDB()->GetPatientRecord("P1_1.2.840.88.1", study, true));
  study.patientSex = "F";
  study.patientAge = "045Y";
  // Adds a one-image SR series and a two-image MR series after the stored study's CT series.
  study.series.push_back(Series("1.2.840.88.9", "SR", 1));
  study.series.push_back(Series("1.2.840.88.2", "MR", 2));

  g_boxes.clear();
  AnswerBoxes();
  bool checked = false;
  UITest::OnModal(L"SOBuilderDlg", [&](CWindowWnd* window) {
    auto* dialog = static_cast<DiagCreateDlg*>(window);
    CPaintManagerUI& pm = *dialog->GetPaintManager();
    // Three rows: the stored CT series, then SR, then MR. CT starts checked and SR does not.
    ASSERT_EQ(dialog->Entries().size(), 3u);
    EXPECT_TRUE(dialog->Entries()[0].checked);
    EXPECT_FALSE(dialog->Entries()[1].checked);  // the SR series
    // "F" selects index 1 of the sex combo. The age "045Y" becomes the number "45" with unit index
    // 0.
    EXPECT_EQ(static_cast<CComboUI*>(pm.FindControl(L"patientSexCombo"))->GetCurSel(), 1);
    EXPECT_STREQ(pm.FindControl(L"patientAgeEdit")->GetText(), L"45");
    EXPECT_EQ(static_cast<CComboUI*>(pm.FindControl(L"patientAgeCombo"))->GetCurSel(), 0);

    // No team yet: the message, nothing sent.
    UITest::Click(pm, L"confirmBtn");
    // The team found by its code is listed, selected and liked.
    UITest::SetText(pm, L"teamSearchEdit", RemoteUI::Wide(team.sid).c_str());
    // The search result is awaited by pumping events until the list shows the single team found by
    // its code, within the test's patience.
    UITest::Click(pm, L"teamSearchBtn");
    SOWin::PumpUntil(
        [&] { return static_cast<CListUI*>(pm.FindControl(L"teamSearchList"))->GetCount() == 1; },
        orvanta::test::kPatienceMs);
    EXPECT_EQ(LikedTeams::Instance().Teams().size(), 1u);

    // A click in the check column of every row: the SR row is checked now, the others not.
    auto* list = static_cast<CListUI*>(pm.FindControl(L"seriesList"));
    // The x coordinate is the centre of the first header column, the check column. Every synthetic
    // click below uses it, so each click toggles the row named by pSender.
    const RECT column = list->GetListHeader()->GetItemAt(0)->GetPos();
    for (int row = 0; row < 3; ++row) {
      TNotifyUI msg;
      msg.sType = L"itemclick";
      msg.pSender = list->GetItemAt(row);
      // The top of the row plus 5 puts the point inside that row. Three toggles leave CT off, SR
      // on and MR off.
      msg.ptMouse = POINT{(column.left + column.right) / 2, list->GetItemAt(row)->GetPos().top + 5};
      dialog->Notify(msg);
    }
    EXPECT_TRUE(dialog->Entries()[1].checked);
    EXPECT_FALSE(dialog->Entries()[0].checked);
    // Only the SR row checked and unchecked again: nothing to send.
    TNotifyUI msg;
    msg.sType = L"itemclick";
    msg.pSender = list->GetItemAt(1);
    // Here y is 0, yet the click still unchecks the SR row given by pSender, as the second message
    // box proves. With no series checked, confirm sends nothing.
    msg.ptMouse = POINT{(column.left + column.right) / 2, 0};
    dialog->Notify(msg);
    UITest::Click(pm, L"confirmBtn");
    // CT and MR again; two clicks in a row create one order.
    for (int row : {0, 2}) {
      msg.pSender = list->GetItemAt(row);
      dialog->Notify(msg);
    }
    UITest::Click(pm, L"confirmBtn");
    // The second confirm arrives while the first request is busy. Count("DiagnosticCreate") below
    // shows it sends nothing more.
    UITest::Click(pm, L"confirmBtn");
    EXPECT_TRUE(dialog->Busy());
    checked = true;
  });
  DiagCreateDlg::Run(study, nullptr, true);  // returns once the success closed it
  ASSERT_TRUE(checked);
  // Exactly two boxes appeared: the first from confirming without a team, the second from
  // confirming with no series checked.
  EXPECT_EQ(g_boxes, (std::vector<std::wstring>{L"One diagnostic team needs to be selected!",
                                                L"At least one series needs to be selected!"}));
  EXPECT_EQ(Count("DiagnosticCreate"), 1);
  const auto orders = MyLink::Instance()->Orders();
  ASSERT_EQ(orders.size(), 1u);
  const DiagnosticRecord created = orders[0]->Record();
  EXPECT_EQ(created.extraText, "CT,MR");
  // 3 CT images plus 2 MR images make 5. The unchecked one-image SR series is not counted.
  EXPECT_EQ(created.infoText, "5 images");  // 3 CT slices and 2 MR images
  PatientRecord marked;
  ASSERT_TRUE(Gossamy::LocalDB()->GetPatientRecord(study.id.c_str(), marked, false));
  // The local study is marked with the created order's number as its remoteID.
  EXPECT_EQ(marked.remoteID, created.orderNumber);
  UIX_Waiting::SetResultDelay(1500);
}

namespace {
// A bare dialog whose inline XML skin holds a hidden waitingLayout tab with three pages; page 2
// holds the waitingErrorLabel. The waiting overlay is bound to it once the window and its controls
// exist.
class OverlayDialog : public WndDialog {
 public:
  const wchar_t* GetWindowClassName() const override { return L"OverlayDialog"; }
  // Runs after creation, so m_hWnd and the controls parsed from the skin are available to Init.
  void InitWindow() override { waiting.Init(m_hWnd, &m_PaintManager); }
  UIX_Waiting waiting;

 protected:
  CDuiString GetSkinFolder() override { return L"skin/"; }
  CDuiString GetSkinFile() override {
    return L"<Window size=\"300,200\"><Container><Control/><TabLayout name=\"waitingLayout\" visible=\"false\">"
           L"<Control/><Control/><Label name=\"waitingErrorLabel\"/></TabLayout></Container></Window>";
  }
};
}  // namespace

// A result page stays up for the delay; a result delay that a later Show made stale leaves the
// new waiting page alone; a success closes the dialog.
TEST(WaitingOverlay, StaleResultsLeaveTheOverlayAndSuccessCloses) {
  UseRuntimeSkins();
  UIX_Waiting::SetResultDelay(30);
  OverlayDialog dialog;
  ASSERT_TRUE(dialog.Create(nullptr, L"OverlayDialog", 0x00C80000, 0, 0, 0, 300, 200));
  auto* layout = static_cast<CTabLayoutUI*>(dialog.GetPaintManager()->FindControl(L"waitingLayout"));
  // Error shows the layout on page 2 and writes the message into the label.
  dialog.waiting.Error(L"Report upload failed!");
  EXPECT_TRUE(layout->IsVisible());
  EXPECT_EQ(layout->GetCurSel(), 2);
  EXPECT_STREQ(dialog.GetPaintManager()->FindControl(L"waitingErrorLabel")->GetText(), L"Report upload failed!");
  // Show switches to page 0. Pumping past the result delay of 30 proves that the earlier Error's
  // pending hide no longer touches the new waiting page.
  dialog.waiting.Show();
  SOWin::PumpEvents(120);
  EXPECT_TRUE(layout->IsVisible());
  EXPECT_EQ(layout->GetCurSel(), 0);

  // An Error with no later Show hides the overlay once its delay passes, and the window itself
  // stays.
  dialog.waiting.Error(L"again");
  EXPECT_TRUE(SOWin::PumpUntil([&] { return !layout->IsVisible(); }, orvanta::test::kPatienceMs));
  EXPECT_TRUE(IsWindow(dialog.GetHWND()));

  // The handle is kept before Success, so the test can check it with IsWindow after the dialog has
  // closed.
  const HWND hwnd = dialog.GetHWND();
  dialog.waiting.Success();
  EXPECT_TRUE(SOWin::PumpUntil([&] { return !IsWindow(hwnd); }, orvanta::test::kPatienceMs));
  UIX_Waiting::SetResultDelay(1500);
}

TEST(TeamCreationRules, MobileNumbers) {
  const struct {
    const wchar_t* text;
    bool ok;
  } cases[] = {{L"13812345678", true},  {L"19912345678", true},  {L"12812345678", false},
               {L"1381234567", false},  {L"138123456789", false}, {L"1381234567a", false},
               {L"23812345678", false}, {L"", false}};
  // Eleven digits starting 13 or 19 pass. Starting 12 or 2, ten or twelve digits, a letter or an
  // empty string fail. The text is streamed so a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(CTeamCreateDlg::IsMobileNumber(c.text), c.ok) << c.text;
}

namespace {
// Returns "<missing>" for an absent control, so a missing control fails the comparisons instead of
// matching an empty text.
std::wstring TextOf(CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* control = pm.FindControl(name);
  return control ? control->GetText().str() : L"<missing>";
}
}  // namespace

TEST_F(RemoteWebTest, TeamCreationCountsDownAndKeepsTheFieldsOnAFailure) {
  UseRuntimeSkins();
  // The short result delay lets the success page close the dialog so Run returns. It is restored
  // to 1500 at the end.
  UIX_Waiting::SetResultDelay(30);
  Login("reporter");
  bool checked = false;
  UITest::OnModal(L"CTeamCreateDlg", [&](CWindowWnd* window) {
    auto* dialog = static_cast<CTeamCreateDlg*>(window);
    CPaintManagerUI& pm = *dialog->GetPaintManager();
    UITest::SetText(pm, L"phoneEdit", L"12812345678");
    UITest::Click(pm, L"verifyCodeSendBtn");
    // A number starting 12 is refused before any code is sent.
    EXPECT_EQ(TextOf(pm, L"webErrorLabel"), ui_gettext(L"The mobile number format is incorrect!"));
    // Surrounding spaces are trimmed into the edit, the error label is cleared and the countdown
    // starts at 60.
    UITest::SetText(pm, L"phoneEdit", L" 13800000002 ");
    UITest::Click(pm, L"verifyCodeSendBtn");
    EXPECT_EQ(TextOf(pm, L"phoneEdit"), L"13800000002");
    EXPECT_EQ(TextOf(pm, L"webErrorLabel"), L"");
    CControlUI* send = pm.FindControl(L"verifyCodeSendBtn");
    EXPECT_EQ(TextOf(pm, L"verifyCodeSendBtn"), L"(60S)");
    EXPECT_FALSE(send->IsEnabled());
    // The ticks are driven directly instead of through a timer. Each one lowers the count by one,
    // so 59 ticks leave "(1S)" with the button still disabled.
    for (int i = 0; i < 59; ++i) dialog->OnTick();
    EXPECT_EQ(TextOf(pm, L"verifyCodeSendBtn"), L"(1S)");
    EXPECT_FALSE(send->IsEnabled());
    // The 60th tick restores the original label and enables the button again.
    dialog->OnTick();
    EXPECT_EQ(TextOf(pm, L"verifyCodeSendBtn"), ui_gettext(L"获取短信验证码"));
    EXPECT_TRUE(send->IsEnabled());

    // A field left empty; then a wrong code: the service's message, the fields kept.
    UITest::SetText(pm, L"teamNameEdit", L"Neuro");
    UITest::SetText(pm, L"verifyCodeEdit", L"000000");
    UITest::Click(pm, L"createBtn");
    EXPECT_EQ(TextOf(pm, L"webErrorLabel"), ui_gettext(L"Input fields cannot be empty!"));
    UITest::SetText(pm, L"teamDescEdit", L"Brain MR");
    // Reads the code the in-process service issued to the number. The next line picks a wrong code
    // that cannot equal it.
    const std::string code = service.SmsCode("13800000002");
    UITest::SetText(pm, L"verifyCodeEdit", code == "000000" ? L"111111" : L"000000");
    UITest::Click(pm, L"createBtn");
    EXPECT_NE(TextOf(pm, L"webErrorLabel"), L"");
    // After a refused code, the waiting overlay is hidden again and the typed fields are kept.
    EXPECT_FALSE(pm.FindControl(L"waitingLayout")->IsVisible());
    EXPECT_EQ(TextOf(pm, L"teamNameEdit"), L"Neuro");
    // The right code: created, and the dialog closes after its success page.
    UITest::SetText(pm, L"verifyCodeEdit", RemoteUI::Wide(code).c_str());
    UITest::Click(pm, L"createBtn");
    // The overlay showing means the request went out. The success page later closes the dialog,
    // which lets Run return.
    EXPECT_TRUE(pm.FindControl(L"waitingLayout")->IsVisible());
    checked = true;
  });
  CTeamCreateDlg::Run(nullptr);
  ASSERT_TRUE(checked);
  std::vector<TeamRecord> teams;
  // As the reporter, the service now lists one team: the one just created.
  ASSERT_TRUE(Web_TeamListOfMine(&teams, nullptr));
  ASSERT_EQ(teams.size(), 1u);
  EXPECT_EQ(teams[0].name, "Neuro");
  UIX_Waiting::SetResultDelay(1500);
}

TEST(RechargeRules, AmountsAndTheQRCodeModules) {
  const struct {
    const char* text;
    int amount;
  } cases[] = {{"12.5", 12}, {"", 0}, {"abc", 0}, {"-3", -3}, {" 7", 7}, {"99999999999", 0}, {"0012", 12}};
  for (const auto& c : cases) EXPECT_EQ(CRechargeDlg::ParseAmount(c.text), c.amount) << c.text;

  const std::string text = "orvanta-pay://P123456?fee=12.00";
  int width = 0;
  // The bitmap has one pixel per module, and width receives the module count.
  HBITMAP bitmap = CRechargeDlg::MakeQRBitmap(text, width);
  ASSERT_NE(bitmap, nullptr);
  // The reference symbol uses the same encoding parameters: automatic version, level H, 8-bit mode
  // and case-sensitive input. Its width must match.
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(width, code->width);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  int wrong = 0;
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < width; ++x) {
      // The COLORREF is masked to its RGB bytes. A pixel must be black exactly when bit 0 of the
      // module byte, libqrencode's dark flag, is set.
      const bool black = (GetPixel(dc, x, y) & 0xFFFFFF) == 0;
      wrong += black != bool(code->data[y * width + x] & 1);
    }
  EXPECT_EQ(wrong, 0);
  // The old object is selected back into the DC before the DC and the bitmap are deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
  QRcode_free(code);
}

TEST_F(RemoteWebTest, RechargeShowsTheCodeAndThePaidTeamUpdatesItsLink) {
  UseRuntimeSkins();
  // A short poll interval lets the dialog notice the payment quickly. It is reset to 1500 at the
  // end.
  CRechargeDlg::SetPollInterval(20);
  Login("reporter");
  const TeamRecord created = CreateTeam("Paid", "13800000002");
  // Makes the team paid with a fee of 15 and a balance of 5. After the refresh, the link reports
  // that a recharge is needed.
  service.Admin("SetTeam", {{"teamId", created.id}, {"chargeMode", "PAID"}, {"platformFee", "15"}, {"totalAmount", "5"}});
  ASSERT_TRUE(LinkManager::Instance().RefreshTeams());
  auto link = LinkManager::Instance().Find(created.id);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->NeedsRecharge());

  g_boxes.clear();
  AnswerBoxes();
  bool checked = false;
  UITest::OnModal(L"CRechargeDlg", [&](CWindowWnd* window) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(window)->GetPaintManager();
    auto* tabs = static_cast<CTabLayoutUI*>(pm.FindControl(L"tabLayout"));
    EXPECT_EQ(TextOf(pm, L"totalAmountLabel"), L"5");
    // With nothing typed, the dialog stays on page 0, shows 0 in the edit and raises the message
    // box checked after Run.
    UITest::Click(pm, L"nextStepBtn");  // nothing typed
    EXPECT_EQ(tabs->GetCurSel(), 0);
    EXPECT_EQ(TextOf(pm, L"chargeAmountEdit"), L"0");

    // A refused payment order: no code, the refresh asks again for the same amount.
    service.Admin("ScriptNext", {{"operation", "PayOrvantaTeam"}, {"body", R"({"ok":false,"error":{"code":"10011"}})"}});
    UITest::SetText(pm, L"chargeAmountEdit", L"12.5");
    UITest::Click(pm, L"nextStepBtn");
    // "12.5" is parsed to 12 and written back into the edit.
    EXPECT_EQ(TextOf(pm, L"chargeAmountEdit"), L"12");
    // The refused order still moves the dialog to page 1, but with the refresh layout in place of
    // a code.
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_TRUE(pm.FindControl(L"refreshLayout")->IsVisible());
    // The refresh asks again, and the request log shows both calls carried the same amount, 12.
    UITest::Click(pm, L"refreshQRBtn");
    EXPECT_FALSE(pm.FindControl(L"refreshLayout")->IsVisible());
    const nlohmann::json requests = service.Admin("Requests").at("requests");
    std::vector<std::string> amounts;
    for (const auto& r : requests)
      if (r.at("operation") == "PayOrvantaTeam") amounts.push_back(r.at("args").at("amount"));
    EXPECT_EQ(amounts, (std::vector<std::string>{"12", "12"}));

    // The code shown is the order's; once paid, the paid page and the link's new balance.
    const std::wstring image = pm.FindControl(L"QRCodeCtrl")->GetBkImage();
    ASSERT_FALSE(image.empty());
    EXPECT_NE(pm.GetImage(image.c_str()), nullptr);
    service.Admin("MarkPaid", {{"tradeNo", RemoteUI::Utf8(image)}});
    // Polling sees the payment and switches to page 2.
    EXPECT_TRUE(SOWin::PumpUntil([&] { return tabs->GetCurSel() == 2; }, orvanta::test::kPatienceMs));
    checked = true;
    window->Close(IDOK);
  });
  CRechargeDlg::Run(link->Team(), nullptr);
  ASSERT_TRUE(checked);
  EXPECT_EQ(g_boxes, (std::vector<std::wstring>{ui_gettext(L"充值额度需要大于等于1元")}));
  EXPECT_FALSE(link->NeedsRecharge());
  // The balance grows from 5 by the 12 paid, giving 17.
  EXPECT_EQ(std::stod(link->Team().totalAmount), 17.0);
  CRechargeDlg::SetPollInterval(1500);
}


// What the owner and a member see, and the value dialogs: a refused value keeps its dialog open
// with the service's message; the signed name goes to the user's membership.
TEST_F(RemoteWebTest, TeamWindowShowsOwnerControlsOnlyToTheOwner) {
  UseRuntimeSkins();
  // The verifier logs in first only to obtain its user info. The reporter then creates the team
  // and adds the verifier.
  const JorvelUserInfo verifier = Login("verifier");
  Login("reporter");
  const TeamRecord created = CreateTeam("Thorax", "13800000002");
  ASSERT_TRUE(LinkManager::Instance().RefreshTeams());
  auto link = LinkManager::Instance().Find(created.id);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->AddMember(&verifier));
  ASSERT_TRUE(link->LoadLists());
  HWND host = MakeHostWindow(800, 700);

  struct Case {
    const char* user;
    bool owner;
  } cases[] = {{"reporter", true}, {"verifier", false}};
  // The same window is built once as the owner and once as the member.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Login(c.user);
    auto* window = new CTeamWnd(link);
    ASSERT_NE(window->Create(host, L"TeamInfoWnd", 0x50000000, 0), nullptr);
    CPaintManagerUI& pm = *window->GetPaintManager();
    // The owner-only controls are visible exactly when the logged-in user owns the team.
    for (const wchar_t* name : {L"memberAddLayout", L"serviceLayout", L"teamNameEditBtn", L"teamDescEditBtn",
                                L"instNameEditBtn", L"totalAmountLayout"})
      EXPECT_EQ(pm.FindControl(name)->IsVisible(), c.owner) << RemoteUI::Utf8(name);
    EXPECT_TRUE(pm.FindControl(L"signedNameEditBtn")->IsVisible());
    auto* members = static_cast<CContainerUI*>(pm.FindControl(L"memberList"));
    ASSERT_EQ(members->GetCount(), 2);
    // The third item of each member row is its menu, shown only to the owner.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(static_cast<CContainerUI*>(members->GetItemAt(i))->GetItemAt(2)->IsVisible(), c.owner);
    // A new team is public: only its black list applies; the white list is empty.
    EXPECT_FALSE(pm.FindControl(L"whiteListBtn")->IsEnabled());
    EXPECT_TRUE(pm.FindControl(L"blackListBtn")->IsEnabled());
    EXPECT_EQ(TextOf(pm, L"whiteListLabel"), L"0");
    EXPECT_FALSE(pm.FindControl(L"whiteList")->IsVisible());
    DestroyWindow(window->GetHWND());
  }

  // The verifier's signed name goes to his membership; an empty team name is refused and the
  // dialog stays with the message.
  g_boxes.clear();
  AnswerBoxes();
  // The loop ended with the verifier logged in. Setting the same team again binds the link's
  // membership to that user.
  link->SetTeam(link->Team());  // the membership of the verifier, now logged in
  UITest::OnModal(L"CValueUpdateDlg", [](CWindowWnd* window) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(window)->GetPaintManager();
    UITest::SetText(pm, L"valueControlUI", L"Dr. C");
    UITest::Click(pm, L"saveBtn");
    // Pumping gives the save time to finish. The dialog is closed if it is still open, so
    // ShowModal returns.
    SOWin::PumpEvents(10);
    if (IsWindow(window->GetHWND())) window->Close(IDCANCEL);
  });
  CValueUpdateDlg_MemberSignedName signedName(link);
  signedName.Create(host, L"CValueUpdateDlg_MemberSignedName", 0x86C80000, 0, 0, 0, 0, 0);
  signedName.ShowModal();
  EXPECT_EQ(link->Me().signedName, "Dr. C");
  // The signed name is stored on the verifier's membership, and no message box appeared.
  EXPECT_TRUE(g_boxes.empty());

  Login("reporter");
  // Switches back to the reporter, the owner, before editing the team name.
  link->SetTeam(link->Team());
  bool stayed = false;
  UITest::OnModal(L"CValueUpdateDlg", [&](CWindowWnd* window) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(window)->GetPaintManager();
    EXPECT_EQ(TextOf(pm, L"valueControlUI"), L"Thorax");
    UITest::SetText(pm, L"valueControlUI", L"");
    UITest::Click(pm, L"saveBtn");
    SOWin::PumpEvents(20);
    // The refusal of an empty name must leave the dialog open, with the service's message in a
    // box.
    stayed = IsWindow(window->GetHWND());
    window->Close(IDCANCEL);
  });
  CValueUpdateDlg_TeamName name(link);
  name.Create(host, L"CValueUpdateDlg_TeamName", 0x86C80000, 0, 0, 0, 0, 0);
  name.ShowModal();
  EXPECT_TRUE(stayed);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_FALSE(g_boxes[0].empty());
  // The refused edit leaves the team name unchanged.
  EXPECT_EQ(link->Team().name, "Thorax");

  // A service type the list does not know: nothing selected.
  service.Admin("SetTeam", {{"teamId", created.id}, {"serviceType", "OTHER"}});
  ASSERT_TRUE(LinkManager::Instance().RefreshTeams());
  link = LinkManager::Instance().Find(created.id);  // the logins in between made the links anew
  ASSERT_EQ(link->Team().serviceType, "OTHER");
  UITest::OnModal(L"CValueUpdateDlg", [](CWindowWnd* window) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(window)->GetPaintManager();
    // The type combo knows no "OTHER" entry, so nothing is selected.
    EXPECT_EQ(static_cast<CComboUI*>(pm.FindControl(L"valueControlUI"))->GetCurSel(), -1);
    window->Close(IDCANCEL);
  });
  CValueUpdateDlg_TeamType type(link);
  type.Create(host, L"CValueUpdateDlg_TeamType", 0x86C80000, 0, 0, 0, 0, 0);
  type.ShowModal();
  DestroyWindow(host);
}

// The owner removes a member through the member row's menu, clicked as a user does: the member
// leaves the service and the list, and the window stays. The owner's own row offers no removal.
TEST_F(RemoteWebTest, RemoveMemberFromTheRowMenuLeavesTheWindowOpen) {
  UseRuntimeSkins();
  const JorvelUserInfo verifier = Login("verifier");
  const JorvelUserInfo owner = Login("reporter");
  const TeamRecord created = CreateTeam("Thorax", "13800000002");
  ASSERT_TRUE(LinkManager::Instance().RefreshTeams());
  auto link = LinkManager::Instance().Find(created.id);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->AddMember(&verifier));
  HWND host = MakeHostWindow(800, 700);
  ShowWindow(host, SW_SHOW);
  // The invoker is released before the host window is destroyed.
  RemoteUI::Invoker().Create(host);  // the plug-in's, through which the window refills its lists
  auto* window = new CTeamWnd(link);
  ASSERT_NE(window->Create(host, L"TeamInfoWnd", 0x50000000, 0, 0, 0, 800, 700), nullptr);
  const HWND hwnd = window->GetHWND();
  CPaintManagerUI& pm = *window->GetPaintManager();
  auto* members = static_cast<CContainerUI*>(pm.FindControl(L"memberList"));
  SOWin::PumpEvents(10);
  // Finds a row's menu control by the user id of the MemberRecord its tag points at. It returns
  // nullptr when no row belongs to that user.
  auto menuOf = [&](const std::string& userId) -> CControlUI* {
    for (int i = 0; i < members->GetCount(); ++i) {
      CControlUI* menu = static_cast<CContainerUI*>(members->GetItemAt(i))->GetItemAt(2);
      if (reinterpret_cast<const MemberRecord*>(menu->GetTag())->user.id == userId) return menu;
    }
    return nullptr;
  };
  ASSERT_EQ(members->GetCount(), 2);

  // The owner's menu offers no removal; the verifier's does.
  UITest::PopupMenus menus(ui_gettext(L"删除成员"));
  ASSERT_TRUE(UITest::Click(menuOf(owner.id)));
  ASSERT_EQ(menus.Shown().size(), 1u);
  // The owner's menu was shown but held no removal item, so nothing was picked and both members
  // remain.
  EXPECT_EQ(menus.Picked(), 0);
  SOWin::PumpEvents(20);
  EXPECT_EQ(link->Team().members.size(), 2u);

  ASSERT_TRUE(UITest::Click(menuOf(verifier.id)));
  EXPECT_EQ(menus.Picked(), 1);
  // After the pick, the list refills to one row and the window stays open.
  ASSERT_TRUE(SOWin::PumpUntil([&] { return members->GetCount() == 1; }, orvanta::test::kPatienceMs));
  ASSERT_TRUE(IsWindow(hwnd));
  EXPECT_NE(menuOf(owner.id), nullptr);
  EXPECT_EQ(menuOf(verifier.id), nullptr);
  DestroyWindow(hwnd);
  RemoteUI::Invoker().Release();
  DestroyWindow(host);
  // A fresh refresh confirms that the service itself kept only the owner.
  ASSERT_TRUE(LinkManager::Instance().RefreshTeams());  // as the service now has it
  link = LinkManager::Instance().Find(created.id);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->Team().members.size(), 1u);
  EXPECT_EQ(link->Team().members[0].user.id, owner.id);
}

// Users found by name are added by the owner; the permission dialog changes one member's rights.
TEST_F(RemoteWebTest, MemberDialogsAddTheChosenUserAndSetPermissions) {
  UseRuntimeSkins();
  Login("reporter");
  const TeamRecord created = CreateTeam("Spine", "13800000002");
  ASSERT_TRUE(LinkManager::Instance().RefreshTeams());
  auto link = LinkManager::Instance().Find(created.id);
  ASSERT_NE(link, nullptr);
  HWND host = MakeHostWindow(600, 500);

  UITest::OnModal(L"CMemberAddDlg", [](CWindowWnd* window) {
    auto* dialog = static_cast<CMemberAddDlg*>(window);
    CPaintManagerUI& pm = *dialog->GetPaintManager();
    CControlUI* add = pm.FindControl(L"addBtn");
    // With no search text, there are no rows, the add button stays disabled, and clicking it
    // leaves the dialog open.
    UITest::Click(pm, L"searchBtn");  // no text: no rows
    EXPECT_FALSE(add->IsEnabled());
    UITest::Click(pm, L"addBtn");
    EXPECT_TRUE(IsWindow(window->GetHWND()));
    UITest::SetText(pm, L"searchEdit", L"verifier");
    UITest::Click(pm, L"searchBtn");
    // One user is found and selected at once, which enables the add button; adding closes the
    // dialog.
    ASSERT_EQ(dialog->Results().size(), 1u);
    EXPECT_EQ(static_cast<CListUI*>(pm.FindControl(L"resultList"))->GetCurSel(), 0);
    EXPECT_TRUE(add->IsEnabled());
    UITest::Click(pm, L"addBtn");
  });
  CMemberAddDlg add(link);
  add.Create(host, L"CMemberAddDlg", 0x86C80000, 0, 0, 0, 0, 0);
  add.ShowModal();
  const std::vector<MemberRecord> members = link->Team().members;
  ASSERT_EQ(members.size(), 2u);
  // The order of the members is not fixed, so the verifier is picked by user name.
  const MemberRecord verifier = members[0].user.userName == "verifier" ? members[0] : members[1];
  EXPECT_EQ(verifier.user.userName, "verifier");

  UITest::OnModal(L"CMemberPermitDlg", [](CWindowWnd* window) {
    CPaintManagerUI& pm = *static_cast<WindowImplBase*>(window)->GetPaintManager();
    // Selected's second argument is false, so the options change without sending a notification;
    // only the save reads them.
    static_cast<COptionUI*>(pm.FindControl(L"verifyCheck"))->Selected(true, false);
    static_cast<COptionUI*>(pm.FindControl(L"editCheck"))->Selected(false, false);
    UITest::Click(pm, L"saveBtn");
  });
  CMemberPermitDlg permit(link, verifier);
  permit.Create(host, L"CMemberPermitDlg", 0x86C80000, 0, 0, 0, 0, 0);
  permit.ShowModal();
  for (const MemberRecord& m : link->Team().members)
    if (m.user.userName == "verifier") {
      EXPECT_TRUE(m.verifyPermit);
      EXPECT_FALSE(m.editPermit);
    }
  DestroyWindow(host);
}

TEST(MemberCard, TitleFallsBackAndPermissionsShowAsLabels) {
  UseRuntimeSkins();
  const struct {
    bool edit, verify;
    const char* signedName;
    const char* nickName;
    const wchar_t* title;
  } cases[] = {{true, true, "Dr. Li", "Li", L"Dr. Li"}, {false, false, "", "", L"liwei"}, {true, false, "", "Li", L"Li"}};
  for (const auto& c : cases) {
    MemberRecord member;
    member.editPermit = c.edit;
    member.verifyPermit = c.verify;
    member.signedName = c.signedName;
    member.user.nickName = c.nickName;
    member.user.userName = "liwei";
    CMemberWnd card(member);
    ASSERT_NE(card.Create(nullptr, L"CMemberWnd", 0x80880000, 0, 0, 0, 0, 0), nullptr);
    CPaintManagerUI& pm = *card.GetPaintManager();
    EXPECT_EQ(TextOf(pm, L"userTitleLabel"), c.title);
    EXPECT_EQ(pm.FindControl(L"readOnlyLabel")->IsVisible(), !c.edit && !c.verify);
    EXPECT_EQ(pm.FindControl(L"editPermitLabel")->IsVisible(), c.edit);
    EXPECT_EQ(pm.FindControl(L"verifyPermitLabel")->IsVisible(), c.verify);
    DestroyWindow(card.GetHWND());
  }
}
