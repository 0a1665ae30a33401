// The consultation report editor when its version does not get where it goes: a store that cannot
// write it (a failing disk, through the store's own fault hook) and a service that refuses it.
// The real editor, driven with clicks and typing, against the service in process and a node of
// our own.

#include <cerrno>
#include <cstring>
#include <functional>

#include "ReportEditorFixture.h"
#include "StoreIO.h"

using namespace DuiLib;

namespace {

// While it lives, the store's flushes of its folders fail with an I/O error, as on a failing
// disk: no report file can be stored.
struct FailingStore {
  FailingStore() { storeio::Fail(storeio::Op::kSync, 1, EIO, true); }
  ~FailingStore() { storeio::ClearFaults(); }
  FailingStore(const FailingStore&) = delete;
  FailingStore& operator=(const FailingStore&) = delete;
};

class ReportNotStored : public ReportEditorTest {
 protected:
  // The order's editor in mode, opened as the order's row opens it, for the user.
  CReportDlg* Open(int mode, const char* user) {
    order = PollAs(user);
    if (!order) return nullptr;
    order->FindReport();
    return CReportDlg::Open(mode, order, host, L"CReportDlg");
  }

  // Types into the finding or the conclusion until the editor has taken the text (it takes
  // edits a moment after it opens).
  bool Type(CReportDlg* editor, const wchar_t* field, const std::wstring& text) {
    const bool finding = std::wstring(field) == L"findingEdit";
    return WaitUntil([&] {
      UITest::ProcessEvents(5);
      UITest::SetText(*editor->GetPaintManager(), field, text.c_str());
      std::wstring taken;
      finding ? editor->Document().GetFinding(taken) : editor->Document().GetConclusion(taken);
      return taken == text;
    });
  }

  // The text of the next message box, which is answered with OK; empty when none came.
  std::wstring NextBox(const std::function<void()>& act) {
    auto shown = std::make_shared<std::wstring>();
    UITest::OnModal(L"CMessageBoxUI", [shown](CWindowWnd* box) {
      CControlUI* text = static_cast<WindowImplBase*>(box)->GetPaintManager()->FindControl(L"textText");
      *shown = text ? text->GetText().str() : L"<no text>";
      box->Close(IDOK);
    });
    act();
    WaitUntil([&] {
      UITest::ProcessEvents(5);
      return !shown->empty();
    });
    return *shown;
  }

  // What the node and the service have been sent so far.
  std::vector<int> Sent() {
    return {received.stored.load(), Count("DiagnosticReport"), Count("DiagnosticVerify"),
            Count("DiagnosticRevise")};
  }

  std::shared_ptr<TeamOrder> order;
};

std::wstring Wide(const char* text) {
  return RemoteUI::Wide(text);
}

// A study of its own for each run, so that a test run again in one process meets none of the
// reports of the run before.
std::string NewStudyUid(const std::string& base) {
  static int runs = 0;
  return base + "." + std::to_string(++runs);
}

}  // namespace

// Every road that stores the report (Save, Submit, Verify, Revise, and closing the editor with
// Save) while the store cannot write: the editor says so with the store's reason, stays open with
// the typed text, modified, and nothing reaches the node or the service; the order keeps its
// state. Once the store writes again, the same editor stores and sends what was typed.
TEST_F(ReportNotStored, EveryRoadSaysWhyKeepsTheTextAndSendsNothing) {
  StartNode();
  ASSERT_TRUE(order = TeamOrderOfB(NewStudyUid("1.2.826.0.1.3680043.2.1125.94.1")));
  const std::wstring refused = ui_gettext(L"报告保存失败！");
  const std::wstring reason = Wide(std::strerror(EIO));

  struct Road {
    const char* name;
    int mode;
    const char* user;
    const wchar_t* field;
    const wchar_t* button;   // the click that stores, and then sends
    std::string stateAfter;  // once stored and sent
  } roads[] = {
      {"report", CReportDlg::kWrite, "reporter", L"findingEdit", L"submitBtn", "REPORTED"},
      {"verify", CReportDlg::kVerify, "verifier", L"conclusionEdit", L"verifyBtn", "VERIFIED"},
      {"revise", CReportDlg::kRevise, "verifier", L"findingEdit", L"reviseBtn", "REVISED"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    CReportDlg* editor = Open(road.mode, road.user);
    ASSERT_NE(editor, nullptr);
    const HWND hwnd = editor->GetHWND();
    CPaintManagerUI& pm = *editor->GetPaintManager();
    const std::wstring typed = L"Typed on the " + Wide(road.name) + L" road 已输入";
    ASSERT_TRUE(Type(editor, road.field, typed));
    const std::string state = order->Record().state;
    const std::vector<int> sent = Sent();

    // Each click that stores: Save, the road's own button, and the editor's close box answered
    // with Save.
    const std::vector<std::pair<const wchar_t*, std::function<void()>>> clicks = {
        {L"saveBtn", [&] { ASSERT_TRUE(UITest::Click(pm, L"saveBtn")); }},
        {road.button, [&] { ASSERT_TRUE(UITest::Click(pm, road.button)); }},
        {L"closebtn",
         [&] {
           AnswerSaveBox(L"yesBtn");
           ASSERT_TRUE(UITest::Click(pm, L"closebtn"));
         }},
    };
    for (const auto& [what, click] : clicks) {
      SCOPED_TRACE(testing::PrintToString(std::wstring(what)));
      std::wstring box;
      {
        FailingStore failing;
        box = NextBox(click);
      }
      EXPECT_EQ(box.rfind(refused, 0), 0u) << testing::PrintToString(box);
      EXPECT_NE(box.find(reason), std::wstring::npos) << testing::PrintToString(box);
      ASSERT_TRUE(IsWindow(hwnd));
      EXPECT_FALSE(editor->Busy());
      EXPECT_TRUE(editor->Modified());
      EXPECT_TRUE(Enabled(pm, L"saveBtn"));
      EXPECT_EQ(Text(pm, road.field), typed);
      EXPECT_EQ(Sent(), sent) << "the node and the service heard nothing";
      EXPECT_EQ(order->Record().state, state);
    }
    // Nothing verified was stored either: the order's report is the version before.
    std::string path;
    if (order->GetReportPath(path)) {
      SODcmSR stored;
      ASSERT_TRUE(stored.LoadFile(path.c_str(), true));
      std::wstring text;
      road.field == std::wstring(L"findingEdit") ? stored.GetFinding(text) : stored.GetConclusion(text);
      EXPECT_NE(text, typed);
      EXPECT_EQ(stored.IsVerified(), road.mode == CReportDlg::kRevise);
    }

    // The store writes again: the same editor stores and sends what was typed.
    ASSERT_TRUE(UITest::Click(pm, road.button));
    ASSERT_TRUE(WaitClosed(hwnd));
    const DiagnosticRecord after = order->Record();
    EXPECT_EQ(after.state, road.stateAfter);
    EXPECT_EQ(received.stored.load(), sent[0] + 1);
    SODcmSR stored;
    ASSERT_TRUE(order->GetReportPath(path));
    ASSERT_TRUE(stored.LoadFile(path.c_str(), true));
    std::wstring text;
    road.field == std::wstring(L"findingEdit") ? stored.GetFinding(text) : stored.GetConclusion(text);
    EXPECT_EQ(text, typed);
    EXPECT_EQ(stored.IsVerified(), road.mode != CReportDlg::kWrite);
  }
}

// A version this station stored and sent, but that the service refused, is verified nowhere:
// the editor opened again shows it as the draft it is (its text, no verification time, modified)
// and sends it as a new version. A version the service took shows its verification time as the
// program writes times.
TEST_F(ReportNotStored, AVersionTheServiceRefusedOpensAgainAsADraft) {
  StartNode();
  ASSERT_TRUE(order = TeamOrderOfB(NewStudyUid("1.2.826.0.1.3680043.2.1125.94.2")));
  auto submit = [&](int mode, const char* user, const wchar_t* field, const std::wstring& text,
                    const wchar_t* button) {
    CReportDlg* editor = Open(mode, user);
    ASSERT_NE(editor, nullptr);
    const HWND hwnd = editor->GetHWND();
    ASSERT_TRUE(Type(editor, field, text));
    ASSERT_TRUE(UITest::Click(*editor->GetPaintManager(), button));
    ASSERT_TRUE(WaitClosed(hwnd));
  };
  submit(CReportDlg::kWrite, "reporter", L"findingEdit", L"Nodule 结节.", L"submitBtn");
  submit(CReportDlg::kVerify, "verifier", L"conclusionEdit", L"Benign 良性.", L"verifyBtn");
  ASSERT_EQ(order->Record().state, "VERIFIED");

  // From the verified order, then from the revised one.
  for (const char* name : {"verified", "revised"}) {
    SCOPED_TRACE(name);
    CReportDlg* editor = Open(CReportDlg::kRevise, "verifier");
    ASSERT_NE(editor, nullptr);
    HWND hwnd = editor->GetHWND();
    CPaintManagerUI* pm = editor->GetPaintManager();
    std::wstring at;
    ASSERT_TRUE(editor->Document().GetVerificationDateTime(at));
    ASSERT_GE(at.size(), 14u);
    EXPECT_EQ(Text(*pm, L"verifyTimeLabel"), at.substr(0, 4) + L"-" + at.substr(4, 2) + L"-" +
                                                 at.substr(6, 2) + L" " + at.substr(8, 2) + L":" +
                                                 at.substr(10, 2) + L":" + at.substr(12, 2));
    const std::wstring typed = L"Revised from " + Wide(name) + L" 修订";
    ASSERT_TRUE(Type(editor, L"findingEdit", typed));
    service.Admin("ScriptNext",
                  {{"operation", "DiagnosticRevise"}, {"body", R"({"ok":false,"error":{"code":"10011"}})"}});
    const int nodeHad = received.stored.load();
    const std::string state = order->Record().state;
    ASSERT_TRUE(UITest::Click(*pm, L"reviseBtn"));
    // The refusal shows on the editor's overlay, which then goes.
    ASSERT_TRUE(WaitUntil([&] {
      UITest::ProcessEvents(5);
      return !editor->Busy() && !Visible(*pm, L"waitingLayout");
    }));
    ASSERT_EQ(received.stored.load(), nodeHad + 1) << "the node took the version the service then refused";
    ASSERT_EQ(order->Record().state, state);
    ASSERT_TRUE(UITest::Click(*pm, L"closebtn"));  // the refused version is stored: nothing to ask
    ASSERT_TRUE(WaitClosed(hwnd));

    editor = Open(CReportDlg::kRevise, "verifier");
    ASSERT_NE(editor, nullptr);
    hwnd = editor->GetHWND();
    pm = editor->GetPaintManager();
    EXPECT_EQ(Text(*pm, L"findingEdit"), typed) << "the station's own newest version";
    EXPECT_EQ(Text(*pm, L"verifyTimeLabel"), L"") << "it was verified nowhere";
    EXPECT_FALSE(editor->Document().IsVerified());
    EXPECT_FALSE(editor->Document().IsCompleted());
    EXPECT_TRUE(editor->Modified());
    EXPECT_TRUE(Enabled(*pm, L"saveBtn"));
    const int revisions = Count("DiagnosticRevise");
    ASSERT_TRUE(UITest::Click(*pm, L"reviseBtn"));
    ASSERT_TRUE(WaitClosed(hwnd));
    EXPECT_EQ(order->Record().state, "REVISED");
    EXPECT_EQ(Count("DiagnosticRevise"), revisions + 1);
    EXPECT_EQ(received.stored.load(), nodeHad + 2) << "sent again, as a version of its own";
    std::string path;
    ASSERT_TRUE(order->GetReportPath(path));
    SODcmSR stored;
    ASSERT_TRUE(stored.LoadFile(path.c_str(), true));
    std::wstring finding;
    stored.GetFinding(finding);
    EXPECT_EQ(finding, typed);
    EXPECT_TRUE(stored.IsVerified());
  }
}
