/*
 * Drives a skinned test window through the UITest helpers and checks the notifications its
 * controls raise, how many and in what order. It also checks how skins are built: names and
 * classes, class defaults and styles, broken and hostile files, and files written again. Further
 * tests cover lists fed by a source and per-control event hooks. The DuiNotify fixture opens the
 * fixture skin, registers a Recorder with the window's paint manager, pumps events once so the
 * queued "windowinit" is delivered, then clears the record so each test sees only what it causes.
 */
#include "DuiTestUtil.h"
#include "TestSupport.h"
#include "UITestDriver.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace DuiLib;

namespace {

// Records every notification as "type:sender".
struct Recorder : INotifyUI {
  // Entries are kept in arrival order; a notification without a sender, or with an unnamed one,
  // ends in a bare colon, as in "headerclick:".
  std::vector<std::wstring> seen;
  // Runs after the entry is recorded, so a test can react to a notification or collect its
  // parameters.
  std::function<void(TNotifyUI&)> also;
  void Notify(TNotifyUI& msg) override {
    seen.push_back(msg.sType.str() + L":" + (msg.pSender ? msg.pSender->GetName().str() : L""));
    if (also) also(msg);
  }
  int Count(const std::wstring& entry) const { return int(std::count(seen.begin(), seen.end(), entry)); }
};

class DuiNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    ASSERT_TRUE(host.Open());
    pm.AddNotifier(&rec);
    UITest::ProcessEvents(0);  // "windowinit"
    rec.seen.clear();
  }
  // Members are destroyed in reverse order of declaration, so the host and its window go before
  // the recorder, and notifications raised while the window closes still reach it.
  Recorder rec;  // outlives the window
  duitest::SkinHost host{L"dui_test/fixture.xml"};
  // Bound after host, which is declared first and so is already built.
  CPaintManagerUI& pm = host.m_PaintManager;
};

}  // namespace

TEST_F(DuiNotify, SkinBuildsControlsFoundByName) {
  // Unknown names and the empty name both find nothing.
  EXPECT_EQ(pm.FindControl(L"noSuchControl"), nullptr);
  EXPECT_EQ(pm.FindControl(L""), nullptr);
  struct Expect {
    const wchar_t* name;
    const wchar_t* cls;
  };
  // Every named control of the fixture must exist with the class of its element.
  for (const Expect& e : {Expect{L"root", L"VerticalLayout"},   Expect{L"titleBar", L"HorizontalLayout"},
                          Expect{L"switch", L"TabLayout"},      Expect{L"nameEdit", L"Edit"},
                          Expect{L"sexCombo", L"Combo"},        Expect{L"unitCombo", L"EditCombo"},
                          Expect{L"studyDate", L"DateTime"},    Expect{L"findingEdit", L"RichEdit"},
                          Expect{L"statusLabel", L"Label"},     Expect{L"noteText", L"Text"},
                          Expect{L"okBtn", L"Button"},          Expect{L"generalOpt", L"Option"},
                          Expect{L"autoLoginOpt", L"CheckBox"}, Expect{L"progress", L"Progress"},
                          Expect{L"zoomSlider", L"Slider"},     Expect{L"studyList", L"List"},
                          Expect{L"caseTree", L"TreeView"},     Expect{L"preview", L"Picture"},
                          Expect{L"tiles", L"TileLayout"},      Expect{L"childArea", L"ChildLayout"},
                          Expect{L"childLabel", L"Label"}}) {
    CControlUI* c = pm.FindControl(e.name);
    ASSERT_NE(c, nullptr) << QString::fromWCharArray(e.name).toStdString();
    EXPECT_STREQ(c->GetClass(), e.cls);
  }
  // Window-level attributes of the skin: the title, a custom attribute and the initial width of
  // 600.
  EXPECT_STREQ(pm.GetTitle(), L"Skin fixture");
  EXPECT_STREQ(pm.GetWindowCustomAttribute(L"notlogintext"), L"Not logged in");
  EXPECT_EQ(pm.GetInitSize().cx, 600);
  EXPECT_STREQ(pm.FindControl(L"okBtn")->GetCustomAttribute(L"template_role"), L"primary");
  // User data is kept as the text written, leading zeros included.
  EXPECT_STREQ(pm.FindControl(L"nameEdit")->GetUserData(), L"0010,0010");
  // Default attributes of the class apply; the control's own win.
  EXPECT_EQ(pm.FindControl(L"okBtn")->GetFixedHeight(), 30);
  EXPECT_EQ(pm.FindControl(L"closebtn")->GetBkColor(), 0u);
  // A style sets a width on every caption label.
  EXPECT_EQ(pm.FindSubControlByClass(pm.FindControl(L"generalPage"), L"Label", 0)->GetFixedWidth(), 90);
  // A password edit still returns its plain text; only the mode differs.
  EXPECT_STREQ(static_cast<CEditUI*>(pm.FindControl(L"passwordEdit"))->GetText(), L"secret");
  EXPECT_TRUE(static_cast<CEditUI*>(pm.FindControl(L"passwordEdit"))->IsPasswordMode());
}

TEST_F(DuiNotify, BrokenSkinFailsWithAReason) {
  CPaintManagerUI other;
  CDialogBuilder builder;
  // An unclosed element fails the build and leaves a message; a missing skin file and a missing
  // absolute path also give null.
  EXPECT_EQ(builder.Create(L"<Window><VerticalLayout></Window>", (unsigned int)0, nullptr, &other), nullptr);
  EXPECT_NE(std::wstring(builder.GetLastErrorMessage()), L"");
  EXPECT_EQ(builder.Create(L"dui_test/missing.xml", (unsigned int)0, nullptr, &other), nullptr);
  EXPECT_EQ(builder.CreateFromAbsolutePath(L"/nonexistent/x.xml"), nullptr);
  // Unknown elements are skipped with their content; the known ones still build.
  CControlUI* root = builder.Create(L"<Window><Gadget><Button name='x'/></Gadget><Label name='y'/></Window>",
                                    (unsigned int)0, nullptr, &other);
  ASSERT_NE(root, nullptr);
  // The Gadget element is dropped together with the button inside it, so the Label becomes the
  // root.
  EXPECT_STREQ(root->GetClass(), L"Label");
  // The caller owns a built root and deletes it.
  delete root;
}

// Skin files come from users too (imported templates): nothing in one may crash or exhaust the
// program, nor reach files outside the skin folder and its own.
TEST_F(DuiNotify, HostileSkinsAreRefusedOrBuiltWithoutTheirHostileParts) {
  // Two temporary folders: own holds the skins under test, and elsewhere holds a file that none of
  // them may include.
  const std::filesystem::path own = orvanta::test::MakeTempDir("dui_hostile"),
                              elsewhere = orvanta::test::MakeTempDir("dui_else");
  auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  };
  auto build = [](const std::filesystem::path& file) {
    CDialogBuilder builder;
    CPaintManagerUI manager;
    std::unique_ptr<CControlUI> root(
        builder.CreateFromAbsolutePath(file.wstring().c_str(), nullptr, &manager));
    std::vector<std::wstring> names;
    if (auto* box = root ? static_cast<CContainerUI*>(root->GetInterface(L"Container")) : nullptr)
      for (int i = 0; i < box->GetCount(); ++i) names.push_back(box->GetItemAt(i)->GetName().str());
    return std::make_pair(root != nullptr, names);
  };
  // With 40000 nested elements, the file is refused as a whole rather than built.
  std::string deep;
  for (int i = 0; i < 40000; ++i) deep += "<a>";
  write(own / "deep.xml", "<Window><VerticalLayout>" + deep + "</VerticalLayout></Window>");
  write(own / "cut.xml", "<l2>C\xEF");  // ends inside a UTF-8 sequence
  // a includes b by absolute path and b includes a back, making a cycle; the second inclusion of a
  // is refused, leaving a's label and b's.
  write(own / "a.xml", "<Window><VerticalLayout><Label name='a'/><Include source='" +
                           (own / "b.xml").string() + "'/></VerticalLayout></Window>");
  write(own / "b.xml",
        "<Window><Label name='b'/><Include source='" + (own / "a.xml").string() + "'/></Window>");
  write(elsewhere / "secret.xml", "<Window><Label name='secret'/></Window>");
  write(own / "plain.xml", "<Window><Label name='plain'/></Window>");
  // reach.xml includes a device, a file in the other folder and one in its own folder; besides its
  // own label, only the last is taken.
  write(own / "reach.xml",
        "<Window><VerticalLayout><Label name='mine'/><Include source='/dev/zero'/><Include source='" +
            (elsewhere / "secret.xml").string() + "'/><Include source='" + (own / "plain.xml").string() +
            "'/></VerticalLayout></Window>");
  struct Case {
    const char* file;
    bool built;
    std::vector<std::wstring> names;
  } cases[] = {
      {"deep.xml", false, {}},
      {"cut.xml", false, {}},
      // a includes b, whose include of a again is refused
      {"a.xml", true, {L"a", L"b"}},
      // the device and the folder elsewhere are refused; the own folder is not
      {"reach.xml", true, {L"mine", L"plain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // build reports whether a root came back, and the names of its direct children when that root
    // is a container.
    const auto [built, names] = build(own / c.file);
    EXPECT_EQ(built, c.built);
    EXPECT_EQ(names, c.names);
  }
  // A file far larger than any skin is not read.
  std::ofstream(own / "huge.xml", std::ios::binary).seekp(64 << 20) << 'x';
  // Seeking 64 MiB ahead before a single write makes a file just over 64 MiB without writing the
  // bytes between; the build refuses it.
  EXPECT_FALSE(build(own / "huge.xml").first);
}

// Skin files are parsed once and shared; a file written again is read again, and every build
// gives a tree of its own.
TEST_F(DuiNotify, SkinFileBuiltAgainFollowsItsLatestContent) {
  // The process id keeps test processes that run at once from sharing the file.
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("dui_rebuild_" + std::to_string(::getpid()) + ".xml");
  auto write = [&](const char* text) { std::ofstream(file, std::ios::binary | std::ios::trunc) << text; };
  auto build = [&](CPaintManagerUI& m) {
    CDialogBuilder builder;
    return builder.CreateFromAbsolutePath(file.wstring().c_str(), nullptr, &m);
  };
  write("<Window size='10,10'><Label name='a' text='one'/></Window>");
  CPaintManagerUI m1, m2, m3;
  // Two builds of the same file give separate trees: changing the text of one leaves the other's
  // text as written.
  std::unique_ptr<CControlUI> first(build(m1)), second(build(m2));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_STREQ(second->GetText(), L"one");
  first->SetText(L"changed");
  EXPECT_STREQ(second->GetText(), L"one");
  // New content of a different length: the next build reads it, class, text and window size alike.
  write("<Window size='20,20'><Button name='b' text='two'/></Window>");
  std::unique_ptr<CControlUI> third(build(m3));
  ASSERT_TRUE(third);
  EXPECT_STREQ(third->GetClass(), L"Button");
  EXPECT_STREQ(third->GetText(), L"two");
  EXPECT_EQ(m3.GetInitSize().cx, 20);
  // Rewritten with text of the same size: the newer time alone tells it changed.
  write("<Window size='20,20'><Button name='b' text='2nd'/></Window>");
  // The content has the same length as before, so the time is moved 2 seconds ahead to differ from
  // the earlier write even when both writes fall within the file system's time resolution.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
  CPaintManagerUI m4;
  std::unique_ptr<CControlUI> fourth(build(m4));
  ASSERT_TRUE(fourth);
  EXPECT_STREQ(fourth->GetText(), L"2nd");
  std::filesystem::remove(file);
  CDialogBuilder gone;
  // Once the file is removed, a build returns null rather than the earlier content.
  EXPECT_EQ(gone.CreateFromAbsolutePath(file.wstring().c_str()), nullptr);
}

TEST_F(DuiNotify, GroupedOptionRaisesOneSelectChanged) {
  auto* general = static_cast<COptionUI*>(pm.FindControl(L"generalOpt"));
  auto* list = static_cast<COptionUI*>(pm.FindControl(L"listOpt"));
  ASSERT_TRUE(general->IsSelected());
  // Clicking listOpt selects it and clears generalOpt in the same group, with one selectchanged,
  // for listOpt only.
  ASSERT_TRUE(UITest::Click(pm, L"listOpt"));
  EXPECT_EQ(rec.Count(L"selectchanged:listOpt"), 1);
  EXPECT_EQ(rec.Count(L"selectchanged:generalOpt"), 0);
  EXPECT_EQ(rec.Count(L"click:listOpt"), 1);
  EXPECT_TRUE(list->IsSelected());
  EXPECT_FALSE(general->IsSelected());
  // Clicking the selected one again changes nothing.
  rec.seen.clear();
  ASSERT_TRUE(UITest::Click(pm, L"listOpt"));
  EXPECT_EQ(rec.Count(L"selectchanged:listOpt"), 0);
  // Without the event flag the state changes silently.
  rec.seen.clear();
  // Selected(true, false) still clears the rest of the group, only without notifying.
  general->Selected(true, false);
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_FALSE(list->IsSelected());
}

TEST_F(DuiNotify, UngroupedOptionRaisesSelectChangedBothWays) {
  auto* check = static_cast<CCheckBoxUI*>(pm.FindControl(L"autoLoginOpt"));
  // An ungrouped check box toggles on each click and reports both changes.
  ASSERT_TRUE(UITest::Click(pm, L"autoLoginOpt"));
  EXPECT_TRUE(check->GetCheck());
  ASSERT_TRUE(UITest::Click(pm, L"autoLoginOpt"));
  EXPECT_FALSE(check->GetCheck());
  EXPECT_EQ(rec.Count(L"selectchanged:autoLoginOpt"), 2);
}

TEST_F(DuiNotify, QueuedNotificationArrivesAfterTheCurrentHandler) {
  CControlUI* ok = pm.FindControl(L"okBtn");
  rec.also = [&](TNotifyUI& msg) {
    if (msg.sType == L"click") {
      // The last argument true queues the notification: the handler's own entry is recorded first,
      // and ProcessEvents delivers "later" after it.
      pm.SendNotify(ok, L"later", 7, 0, true);
      rec.seen.push_back(L"handler end");
    }
  };
  ASSERT_TRUE(UITest::Click(pm, L"okBtn"));
  UITest::ProcessEvents(0);
  ASSERT_GE(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[rec.seen.size() - 2], L"handler end");
  EXPECT_EQ(rec.seen.back(), L"later:okBtn");
}

TEST_F(DuiNotify, QueuedNotificationOfADestroyedSenderIsDropped) {
  auto* bar = static_cast<CContainerUI*>(pm.FindControl(L"buttonBar"));
  CControlUI* cancel = pm.FindControl(L"cancelBtn");
  // Both are queued before cancelBtn is removed from its bar; on delivery the removed sender's
  // notification is dropped while okBtn's arrives.
  pm.SendNotify(cancel, L"later", 0, 0, true);
  pm.SendNotify(pm.FindControl(L"okBtn"), L"later", 0, 0, true);
  ASSERT_TRUE(bar->Remove(cancel));
  UITest::ProcessEvents(0);
  EXPECT_EQ(rec.Count(L"later:cancelBtn"), 0);
  EXPECT_EQ(rec.Count(L"later:okBtn"), 1);
}

TEST_F(DuiNotify, ReturnThenKillFocusInOrder) {
  ASSERT_TRUE(UITest::SetText(pm, L"nameEdit", L"Zhang San"));
  ASSERT_TRUE(UITest::PressReturn(pm, L"nameEdit"));
  UITest::KillFocus(pm);
  // SetText types its text, and "Zhang San" has 9 characters, so it raises 9 textchanged.
  EXPECT_EQ(rec.Count(L"textchanged:nameEdit"), 9) << "one per typed character";
  std::erase(rec.seen, L"textchanged:nameEdit");
  // With the typing removed, the order is focus, return, then the loss of focus, after which
  // passwordEdit holds the focus.
  std::vector<std::wstring> expected{L"setfocus:nameEdit", L"return:nameEdit", L"killfocus:nameEdit",
                                     L"setfocus:passwordEdit"};
  EXPECT_EQ(rec.seen, expected);
  EXPECT_STREQ(pm.FindControl(L"nameEdit")->GetText(), L"Zhang San");
}

TEST_F(DuiNotify, TypingEditsTheTextWithinItsLimits) {
  auto* edit = static_cast<CEditUI*>(pm.FindControl(L"nameEdit"));
  edit->SetMaxChar(4);
  edit->SetFocus();
  auto key = [&](int type, wchar_t ch) {
    TEventUI e;
    e.Type = type;
    e.chKey = ch;
    edit->Event(e);
  };
  // With a limit of 4, "ab张c" fills the edit and the d is refused; the wide character counts as
  // one.
  for (wchar_t c : std::wstring(L"ab张cd")) key(UIEVENT_CHAR, c);
  EXPECT_STREQ(edit->GetText(), L"ab张c");
  // Backspace removes the c, Home moves to the start and Delete removes the a, leaving "b张"; four
  // characters typed and two removed make 6 textchanged.
  key(UIEVENT_KEYDOWN, VK_BACK);
  key(UIEVENT_KEYDOWN, VK_HOME);
  key(UIEVENT_KEYDOWN, VK_DELETE);
  EXPECT_STREQ(edit->GetText(), L"b张");
  EXPECT_EQ(rec.Count(L"textchanged:nameEdit"), 6);
  // A read-only edit ignores typed characters.
  edit->SetReadOnly(true);
  key(UIEVENT_CHAR, L'x');
  EXPECT_STREQ(edit->GetText(), L"b张");
}

TEST_F(DuiNotify, ListSelectionNotifiesOnceWithNewAndOldIndex) {
  ASSERT_TRUE(UITest::SelectItem(pm, L"switch", 1));
  auto* list = static_cast<CListUI*>(pm.FindControl(L"studyList"));
  for (int i = 0; i < 3; ++i) {
    auto* row = new CListTextElementUI;
    row->SetName((L"row" + std::to_wstring(i)).c_str());
    ASSERT_TRUE(list->Add(row));
    row->SetText(0, L"Patient");
  }
  ASSERT_EQ(list->GetCount(), 3);
  std::vector<std::pair<WPARAM, LPARAM>> selects;
  rec.also = [&](TNotifyUI& msg) {
    if (msg.sType == L"itemselect") selects.emplace_back(msg.wParam, msg.lParam);
  };
  // An itemselect carries the new index in wParam and the old one in lParam, -1 when nothing was
  // selected; selecting the selected row again raises nothing.
  ASSERT_TRUE(UITest::SelectItem(pm, L"studyList", 1));
  ASSERT_TRUE(UITest::SelectItem(pm, L"studyList", 1));  // already selected: nothing
  ASSERT_TRUE(UITest::SelectItem(pm, L"studyList", 2));
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(selects[0], (std::pair<WPARAM, LPARAM>{1, LPARAM(-1)}));
  EXPECT_EQ(selects[1], (std::pair<WPARAM, LPARAM>{2, 1}));
  EXPECT_EQ(list->GetCurSel(), 2);
  // Removing a row before the selection moves the selection with its row.
  ASSERT_TRUE(list->RemoveAt(0));
  // Removing row0 moves the selected row2 from index 2 to 1, and the selection goes with it.
  EXPECT_EQ(list->GetCurSel(), 1);
  ASSERT_TRUE(UITest::ActivateItem(pm, L"studyList", 1));
  // Activating index 1, now row2, raises both itemdbclick and itemactivate from that row.
  EXPECT_EQ(rec.Count(L"itemdbclick:row2"), 1);
  EXPECT_EQ(rec.Count(L"itemactivate:row2"), 1);
  // A row inserted at the top moves the rows after it: each reports its new index.
  auto* top = new CListTextElementUI;
  top->SetName(L"top");
  ASSERT_TRUE(list->AddAt(top, 0));
  std::vector<WPARAM> indexes;
  rec.also = [&](TNotifyUI& msg) {
    if (msg.sType == L"itemactivate") indexes.push_back(msg.wParam);
  };
  // After top is inserted, row2 is back at index 2; the indexes sent are the rows' current ones, 2
  // and then 0.
  ASSERT_TRUE(UITest::ActivateItem(pm, L"studyList", 2));
  ASSERT_TRUE(UITest::ActivateItem(pm, L"studyList", 0));
  EXPECT_EQ(rec.Count(L"itemactivate:row2"), 2);
  EXPECT_EQ(rec.Count(L"itemactivate:top"), 1);
  EXPECT_EQ(indexes, (std::vector<WPARAM>{2, 0}));
}

// A list whose rows are rebuilt by a notification of one of its own rows (a row's button, the
// row's own click): the old rows, the sender among them, live until every handler of that
// notification and the control that raised it are done, then go; a kept row selects nothing.
TEST_F(DuiNotify, RowsRebuiltByTheirOwnNotificationLiveUntilItIsHandled) {
  ASSERT_TRUE(UITest::SelectItem(pm, L"switch", 1));
  auto* list = static_cast<CListUI*>(pm.FindControl(L"studyList"));
  int destroyed = 0;
  std::vector<bool> senderAliveAfterRefill;
  std::function<void()> fill;
  // The comma gives true after counting; the same delegate is added to every old and new row and
  // button.
  const auto onDestroy = CDelegateBase([&](void*) { return ++destroyed, true; }, &destroyed, "destroyed");
  auto refill = [&](void* param) {
    auto* msg = static_cast<TNotifyUI*>(param);
    // Only click and itemclick rebuild the list; focus and other notifications pass through.
    if (msg->sType != L"click" && msg->sType != L"itemclick") return true;
    const int before = destroyed;
    fill();
    // True when no old row or button was destroyed during the rebuild, so the sender still lived.
    senderAliveAfterRefill.push_back(destroyed == before);
    return true;
  };
  fill = [&] {
    list->RemoveAll();
    for (int i = 0; i < 3; ++i) {
      auto* row = new CListContainerElementUI;
      row->SetName((L"row" + std::to_wstring(i)).c_str());
      row->SetFixedHeight(30);
      auto* button = new CButtonUI;
      button->SetName((L"rowBtn" + std::to_wstring(i)).c_str());
      button->SetFixedWidth(40);
      row->Add(new CControlUI);
      row->Add(button);
      ASSERT_TRUE(list->Add(row));
      button->OnNotify += CDelegateBase(refill, &refill, "button");
      row->OnNotify += CDelegateBase(refill, &refill, "row");
      row->OnDestroy += onDestroy;
      button->OnDestroy += onDestroy;
    }
  };
  fill();
  UITest::ProcessEvents(0);
  int selects = 0;
  rec.also = [&](TNotifyUI& msg) { selects += msg.sType == L"itemselect"; };

  // Item 1 of row 1 is its button, after the plain control; clicking it raises click:rowBtn1,
  // whose handler rebuilds the list while the old rows must stay alive.
  ASSERT_TRUE(UITest::Click(static_cast<CContainerUI*>(list->GetItemAt(1))->GetItemAt(1)));
  EXPECT_EQ(senderAliveAfterRefill, std::vector<bool>{true});
  EXPECT_EQ(rec.Count(L"click:rowBtn1"), 1) << "the window still reads the sender";
  EXPECT_EQ(destroyed, 6) << "the three old rows and their buttons, once the click was handled";

  // The row's own click rebuilds the list; the kept row no longer selects in the new one.
  ASSERT_TRUE(UITest::Click(static_cast<CContainerUI*>(list->GetItemAt(2))->GetItemAt(0)));
  // The click on row 2's plain control reaches the row as itemclick, which rebuilds the list
  // again. Six more controls go, the new list has 3 rows, and the row that raised the click, kept
  // until the handling ended, selects nothing.
  EXPECT_EQ(senderAliveAfterRefill, (std::vector<bool>{true, true}));
  EXPECT_EQ(rec.Count(L"itemclick:row2"), 1);
  EXPECT_EQ(destroyed, 12);
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetCurSel(), -1);
  EXPECT_EQ(selects, 0);

  // Outside any handling removed rows go at once.
  list->RemoveAll();
  // No notification is being handled, so RemoveAll destroys all six at once.
  EXPECT_EQ(destroyed, 18);
}

// A list with a source: every item counts for indexes, selection, keys and the bar, while rows
// exist only for what the view shows.
TEST_F(DuiNotify, ListWithASourceHoldsRowsForItsViewOnly) {
  // made counts the rows the source is asked for, to show that they stay few; FillRow puts the
  // text of item index into a row.
  struct Items : IListSourceUI {
    int made = 0;
    std::vector<std::wstring> names;
    CControlUI* MakeRow() override {
      ++made;
      return new CListTextElementUI;
    }
    void FillRow(CControlUI* row, int index) override {
      static_cast<CListTextElementUI*>(row)->SetText(0, names[size_t(index)].c_str());
    }
  } items;
  for (int i = 0; i < 10000; ++i) items.names.push_back(L"Item " + std::to_wstring(i));
  ASSERT_TRUE(UITest::SelectItem(pm, L"switch", 1));
  auto* list = static_cast<CListUI*>(pm.FindControl(L"studyList"));
  list->SetSource(&items, int(items.names.size()));
  UITest::ProcessEvents(5);
  auto text = [&](int index) {
    auto* row = dynamic_cast<CListTextElementUI*>(list->GetItemAt(index));
    return row ? std::wstring(row->GetText(0)) : L"<none>";
  };
  // The count is the source's 10000 items, yet fewer than 40 rows are made, and an item out of
  // view, such as 5000, has no row.
  EXPECT_EQ(list->GetCount(), 10000);
  auto stray = std::make_unique<CListTextElementUI>();
  // The row is refused, so it stays with the unique_ptr that frees it.
  EXPECT_FALSE(list->Add(stray.get()));  // rows come from the source only
  EXPECT_LT(items.made, 40);
  EXPECT_EQ(text(0), L"Item 0");
  EXPECT_EQ(list->GetItemAt(5000), nullptr);

  std::vector<std::pair<WPARAM, LPARAM>> selects;
  rec.also = [&](TNotifyUI& msg) {
    if (msg.sType == L"itemselect") selects.emplace_back(msg.wParam, msg.lParam);
  };
  ASSERT_TRUE(UITest::SelectItem(pm, L"studyList", 2));
  // Selecting item 5000 scrolls it into view, so it now has a row showing its text.
  ASSERT_TRUE(list->SelectItem(5000));  // scrolled to
  EXPECT_EQ(text(5000), L"Item 5000");
  ASSERT_TRUE(UITest::KeyWindow(pm.GetPaintWindow(), VK_DOWN));
  // Each itemselect gives the new and the old index: 2 from none, 5000 from 2, and after the Down
  // key 5001 from 5000.
  EXPECT_EQ(selects, (std::vector<std::pair<WPARAM, LPARAM>>{{2, LPARAM(-1)}, {5000, 2}, {5001, 5000}}));
  EXPECT_TRUE(dynamic_cast<IListItemUI*>(list->GetItemAt(5001))->IsSelected());
  EXPECT_FALSE(dynamic_cast<IListItemUI*>(list->GetItemAt(5000))->IsSelected());
  EXPECT_LT(items.made, 40);

  // An item inserted above moves the others down; the selection stays with its item.
  items.names.insert(items.names.begin(), L"New");
  // Inserting at 0 shifts every item down by one: the selection 5001 follows its item to 5002,
  // whose row now shows Item 5001.
  list->InsertSourceItem(0);
  EXPECT_EQ(list->GetCurSel(), 5002);
  EXPECT_EQ(text(5002), L"Item 5001");
  std::vector<WPARAM> activated;
  rec.also = [&](TNotifyUI& msg) {
    if (msg.sType == L"itemactivate") activated.push_back(msg.wParam);
  };
  ASSERT_TRUE(UITest::ActivateItem(pm, L"studyList", 5040));
  EXPECT_EQ(text(5040), L"Item 5039");
  EXPECT_EQ(activated, (std::vector<WPARAM>{5040}));
  // Going back to index 0 brings its row into view, showing the inserted New.
  ASSERT_TRUE(list->SelectItem(0, false, false));
  EXPECT_EQ(text(0), L"New");
  EXPECT_LT(items.made, 40);

  // Without a source the list takes rows again.
  list->SetSource(nullptr, 0);
  // Removing the source empties the list; Add is then accepted again.
  EXPECT_EQ(list->GetCount(), 0);
  ASSERT_TRUE(list->Add(new CListTextElementUI));
  EXPECT_EQ(list->GetCount(), 1);
}

// A million rows scroll over more pixels than a 32-bit product of track and position holds: the
// thumb still sits where the position says, so it can be taken at the bottom and dragged up.
TEST_F(DuiNotify, TheThumbOfAMillionRowListFollowsItsPosition) {
  struct Numbers : IListSourceUI {
    CControlUI* MakeRow() override { return new CListTextElementUI; }
    void FillRow(CControlUI* row, int index) override {
      static_cast<CListTextElementUI*>(row)->SetText(0, std::to_wstring(index).c_str());
    }
  } numbers;
  ASSERT_TRUE(UITest::SelectItem(pm, L"switch", 1));
  auto* list = static_cast<CListUI*>(pm.FindControl(L"studyList"));
  constexpr int kRows = 1000000;
  list->SetSource(&numbers, kRows);
  UITest::ProcessEvents(5);
  // Selecting the last row scrolls to the bottom, so the thumb starts at the foot of the track.
  ASSERT_TRUE(list->SelectItem(kRows - 1));
  ASSERT_NE(list->GetItemAt(kRows - 1), nullptr);
  const RECT track = list->GetVerticalScrollBar()->GetPos();
  const LONG x = (track.left + track.right) / 2;
  // The drag takes the thumb from 4 pixels above the track's bottom to 40 above its top, so the
  // position must end at 0 with row 0 back in view.
  ASSERT_TRUE(UITest::Drag(pm, POINT{x, track.bottom - 4}, POINT{x, track.top - 40}));
  EXPECT_EQ(list->GetScrollPos().cy, 0);
  EXPECT_NE(list->GetItemAt(0), nullptr);
  // numbers is a local, so the list is detached from it before the test returns.
  list->SetSource(nullptr, 0);
}

TEST_F(DuiNotify, ComboItemsCarryUserData) {
  auto* combo = static_cast<CComboUI*>(pm.FindControl(L"sexCombo"));
  ASSERT_EQ(combo->GetCount(), 3);
  // The combo has three items, none selected at first, and an empty text.
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_STREQ(combo->GetText(), L"");
  ASSERT_TRUE(UITest::SelectItem(pm, L"sexCombo", 1));
  // Item 1 carries the user data F and gives the combo its text.
  EXPECT_STREQ(combo->GetItemAt(combo->GetCurSel())->GetUserData(), L"F");
  EXPECT_STREQ(combo->GetText(), L"Female");
  EXPECT_EQ(rec.Count(L"itemselect:sexCombo"), 1);
  // A selection without the event flag is silent.
  combo->SelectItem(0, false, false);
  EXPECT_EQ(rec.Count(L"itemselect:sexCombo"), 1);
  // An index past the 3 items fails.
  EXPECT_FALSE(combo->SelectItem(5));
}

TEST_F(DuiNotify, TabSelectionAndTreeFolding) {
  auto* tab = static_cast<CTabLayoutUI*>(pm.FindControl(L"switch"));
  // Page 2 shows treePage and hides generalPage, with one tabselect.
  ASSERT_TRUE(UITest::SelectItem(pm, L"switch", 2));
  EXPECT_EQ(tab->GetCurSel(), 2);
  EXPECT_TRUE(pm.FindControl(L"treePage")->IsVisible());
  EXPECT_FALSE(pm.FindControl(L"generalPage")->IsVisible());
  EXPECT_EQ(rec.Count(L"tabselect:switch"), 1);

  auto* tree = static_cast<CTreeViewUI*>(pm.FindControl(L"caseTree"));
  // The tree counts every node as a row in depth-first order, so mrNode sits at 3 after the nodes
  // before it.
  ASSERT_EQ(tree->GetCount(), 5);  // rows in depth-first order
  EXPECT_EQ(tree->GetItemIndex(pm.FindControl(L"mrNode")), 3);
  auto* ct = static_cast<CTreeNodeUI*>(pm.FindControl(L"ctNode"));
  // Folding ctNode hides headNode; unfolding shows it again.
  tree->FoldItem(ct, true);
  EXPECT_FALSE(pm.FindControl(L"headNode")->IsVisible());
  tree->FoldItem(ct, false);
  EXPECT_TRUE(pm.FindControl(L"headNode")->IsVisible());
  auto* spine = new CTreeNodeUI;
  spine->SetName(L"spineNode");
  ASSERT_TRUE(ct->Add(spine));
  // A node added under ctNode takes index 3, ahead of mrNode in the depth-first order.
  EXPECT_EQ(tree->GetItemIndex(spine), 3);
  ASSERT_TRUE(tree->SelectItem(3, false, true));
  EXPECT_EQ(rec.Count(L"itemselect:caseTree"), 1);
}

TEST_F(DuiNotify, DateTimeAndPicture) {
  auto* date = static_cast<CDateTimeUI*>(pm.FindControl(L"studyDate"));
  // 2024 is a leap year; 29 February 2023 is refused and leaves the date as it was.
  EXPECT_TRUE(date->SetTime(2024, 2, 29));
  EXPECT_STREQ(date->GetText(), L"2024-02-29");
  EXPECT_FALSE(date->SetTime(2023, 2, 29));
  int y = 0, m = 0, d = 0;
  ASSERT_TRUE(date->GetTime(y, m, d));
  EXPECT_EQ(y, 2024);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(d, 29);
  // Free text is kept as set, but GetTime fails on anything that is not a date.
  date->SetText(L"20240101x");
  EXPECT_STREQ(date->GetText(), L"20240101x");
  EXPECT_FALSE(date->GetTime(y, m, d));

  auto* picture = static_cast<CPictureUI*>(pm.FindControl(L"preview"));
  // An 8 by 4 red image encoded as PNG in memory, for a picture set from bytes.
  QImage img(8, 4, QImage::Format_RGB32);
  img.fill(Qt::red);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  const unsigned char junk[] = {1, 2, 3};
  // Null data and three bytes that decode to no image are both refused, leaving no picture.
  EXPECT_FALSE(picture->SetPicture(nullptr, 10));
  EXPECT_FALSE(picture->SetPicture(junk, sizeof junk));
  EXPECT_FALSE(picture->HasPicture());
  ASSERT_TRUE(picture->SetPicture(reinterpret_cast<const unsigned char*>(png.data()), long(png.size())));
  EXPECT_EQ(picture->GetPictureSize().cx, 8);
  EXPECT_EQ(picture->GetPictureSize().cy, 4);
  // The picture's bitmap handle maps back to an image of the same 8 by 4 size.
  HBITMAP bitmap = picture->GetImageInfo();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_NE(SOWin::ImageOf(bitmap), nullptr);
  EXPECT_EQ(SOWin::ImageOf(bitmap)->size(), QSize(8, 4));
}

TEST_F(DuiNotify, EventHooksOfOneControl) {
  CControlUI* ok = pm.FindControl(L"okBtn");
  struct Hook {
    int notifies = 0, sizes = 0;
    // Counted for every notification; the result is true only for click.
    bool OnNotify(void* p) {
      ++notifies;
      return static_cast<TNotifyUI*>(p)->sType == L"click";
    }
    bool OnSize(void*) {
      ++sizes;
      return true;
    }
  } hook;
  ok->OnNotify += MakeDelegate(&hook, &Hook::OnNotify);
  ok->OnNotify += MakeDelegate(&hook, &Hook::OnNotify);  // once only
  ok->OnSize += MakeDelegate(&hook, &Hook::OnSize);
  UITest::Click(pm, L"okBtn");
  EXPECT_EQ(hook.notifies, 2);  // setfocus and click
  // A layout at a new size sizes okBtn, which must call OnSize at least once.
  pm.UpdateLayout(SIZE{640, 520});
  EXPECT_GE(hook.sizes, 1);
  // Removing the delegate stops it, so the second click leaves the count at 2.
  ok->OnNotify -= MakeDelegate(&hook, &Hook::OnNotify);
  UITest::Click(pm, L"okBtn");
  EXPECT_EQ(hook.notifies, 2);
}

TEST_F(DuiNotify, DraggingAHeaderEdgeSizesTheColumn) {
  ASSERT_TRUE(UITest::SelectItem(pm, L"switch", 1));
  pm.UpdateLayout(SIZE{600, 560});
  auto* list = static_cast<CListUI*>(pm.FindControl(L"studyList"));
  CControlUI* first = list->GetHeader()->GetItemAt(0);
  CControlUI* second = list->GetHeader()->GetItemAt(1);
  RECT rc = first->GetPos();
  const LONG middle = (rc.top + rc.bottom) / 2;
  // Drags 40 pixels to the right from 2 pixels inside the first column's right edge, which must
  // leave its fixed width at 200.
  ASSERT_TRUE(UITest::Drag(pm, POINT{rc.right - 2, middle}, POINT{rc.right + 38, middle}));
  EXPECT_EQ(first->GetFixedWidth(), 200);
  pm.UpdateLayout(SIZE{600, 560});
  // After layout, the second column starts 200 from where the first begins.
  EXPECT_EQ(second->GetPos().left, rc.left + 200);
  // A click inside the title is a header click, not a resize.
  rec.seen.clear();
  ASSERT_TRUE(UITest::ClickAt(pm, POINT{rc.left + 20, middle}));
  // The header click's sender has no name, so it is recorded as "headerclick:"; the width stays
  // 200.
  EXPECT_EQ(rec.Count(L"headerclick:"), 1);
  EXPECT_EQ(first->GetFixedWidth(), 200);
}
