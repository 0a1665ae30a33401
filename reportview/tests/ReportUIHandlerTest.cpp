/*
 * Drives SOReportUIHandler against one page shown in a real popup window, so the user's edits
 * arrive as real input through UITest. The fixture fills a document with values of every bound
 * kind and registers a recorder before each test. Each test first attaches the handler with
 * InitUI, with or without events, then fills it with SetDcmSR and checks controls by name, the
 * reported changes, enabling and the picture boxes. ParseTag is checked on its own, without a
 * window.
 */
#include "ReportTestUtil.h"
#include "SODcmSR.h"
#include "SOReportUIHandler.h"
#include "TestSupport.h"
#include "UITestDriver.h"
#include "UIlib.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace DuiLib;

namespace {

// A page with every kind of bound control the binding knows, and some it must leave alone.
const wchar_t* kPage =
    LR"(<Window size="600,800"><VerticalLayout width="600" height="800" template_name="T" template_pagesize="A4">
  <HorizontalLayout height="30">
    <Label text="Name"/>
    <Edit name="name" userdata="0010,0010"/>
    <Label name="nameAgain" userdata="0010|0010"/>
    <Label name="sexLabel" userdata="0010,0040"/>
    <Combo name="sex" userdata="0010,0040">
      <ListLabelElement text="Male" userdata="M"/>
      <ListLabelElement text="Female" userdata="F"/>
    </Combo>
    <Edit name="age" userdata="0010,1010"/>
    <Combo name="ageUnit" userdata="10,1010">
      <ListLabelElement text="years" userdata="Y"/>
      <ListLabelElement text="months" userdata="M"/>
    </Combo>
  </HorizontalLayout>
  <HorizontalLayout height="30">
    <DateTime name="studyDate" userdata="0008,0020"/>
    <DateTime name="birthDate" userdata="0010,0030"/>
    <Combo name="plain" userdata="0008,1030">
      <ListLabelElement text="One" userdata="1"/>
    </Combo>
    <Label name="modality" userdata="0008,0060"/>
    <Label name="verifiedOn" userdata="0040,A030"/>
    <Edit name="caption"/>
  </HorizontalLayout>
  <Picture name="pic0" height="40"/>
  <TileLayout height="40"><Edit name="inTile" userdata="0010,0010"/><Picture name="picInTile"/></TileLayout>
  <Container height="200">
    <VerticalLayout>
      <RichEdit name="finding" userdata="0721,1001"/>
      <Picture name="pic1" height="40"/>
    </VerticalLayout>
  </Container>
</VerticalLayout></Window>)";

// Keeps every reported change as a tag and text pair in arrival order, so tests can compare whole
// sequences.
struct Reported : ISOReportUIHandlerCallback {
  void OnControlValueChanged(unsigned int tag, const wchar_t* text) override { seen.emplace_back(tag, text); }
  std::vector<std::pair<unsigned int, std::wstring>> seen;
};

// The page in a shown window, so the user's edits come as real input.
class PageWindow : public WindowImplBase {
 protected:
  CDuiString GetSkinFolder() override { return L""; }
  CDuiString GetSkinFile() override { return kPage; }
  const wchar_t* GetWindowClassName() const override { return L"ReportPageWindow"; }
};

class ReportUIHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    ASSERT_NE(window_.Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 800), nullptr);
    root_ = static_cast<CContainerUI*>(pm_.GetRoot());
    ASSERT_NE(root_, nullptr);
    UITest::ProcessEvents(0);
    SODcmDataset* ds = sr_.GetDataset();
    // Values in the forms the page converts: a name with non-ASCII characters, the sex code F that
    // picks the Female item, age 045Y shown as 45 with years, and a study date shown as
    // 2024-03-18.
    ds->SetString(0x00100010, L"Zhang^San 张三");
    ds->SetString(0x00100040, "F");
    ds->SetString(0x00101010, "045Y");
    ds->SetString(0x00080020, "20240318");
    // Not a valid date, so it shows that a text of another form reaches the page unchanged.
    ds->SetString(0x00100030, "1979-13-45");
    // A date-time that the verifiedOn label shows as 2026-12-11 13:39:56.
    ds->SetString(0x0040A030, "20261211133956");
    sr_.SetAcquisitionModality(L"CT");
    sr_.SetFinding(L"No acute findings. 未见异常。");
    // Registered before any test attaches, so every report a test causes is recorded.
    handler_.RegisterCallback(&reported_);
  }

  CControlUI* Find(const wchar_t* name) { return pm_.FindControl(name); }
  std::wstring Text(const wchar_t* name) { return Find(name)->GetText().str(); }
  // The text of the combo's chosen item, empty when none is chosen.
  std::wstring Chosen(const wchar_t* name) {
    // GetCurSel is negative when no item is chosen, and Chosen turns that into an empty text.
    auto* combo = static_cast<CComboUI*>(Find(name));
    const int chosen = combo->GetCurSel();
    return chosen < 0 ? std::wstring() : std::wstring(combo->GetItemAt(chosen)->GetText().GetData());
  }

  PageWindow window_;
  // Bound to the window's paint manager; it is declared after window_, so window_ already exists
  // when this reference is taken.
  CPaintManagerUI& pm_ = window_.m_PaintManager;
  CContainerUI* root_ = nullptr;
  SODcmSR sr_;
  SOReportUIHandler handler_;
  Reported reported_;
};

}  // namespace

TEST(ReportTag, ParsesGroupOneSeparatorAndElement) {
  // Worked cases: "10,10" is group 0x10 and element 0x10. A leading space and a 0x prefix are
  // accepted. "(0010,0010)" gives group 0 and element 0x0010, with the parenthesis in the
  // separator's place. "1FFFF" keeps its low 16 bits, 0xFFFF.
  const std::pair<const wchar_t*, unsigned long> cases[] = {
      {L"0010,0010", 0x00100010},  {L"0010|0010", 0x00100010},   {L"10,10", 0x00100010},
      {L" 0x10,0x10", 0x00100010}, {L"(0010,0010)", 0x00000010}, {L"0721,1001", 0x07211001},
      {L"0010", 0x00100000},  // nothing after the group: the text's end is not read past
      {L"1FFFF,0010", 0xFFFF0010},
  };
  for (const auto& [text, expected] : cases) {
    unsigned long tag = 0;
    EXPECT_TRUE(SOReportUIHandler::ParseTag(text, tag)) << testing::PrintToString(std::wstring(text));
    EXPECT_EQ(tag, expected) << testing::PrintToString(std::wstring(text));
  }
  // Starts non-zero, so for empty and null text only the return value is checked, not the tag.
  unsigned long tag = 7;
  EXPECT_FALSE(SOReportUIHandler::ParseTag(L"", tag));
  EXPECT_FALSE(SOReportUIHandler::ParseTag(nullptr, tag));
}

TEST_F(ReportUIHandlerTest, CallsBeforeAttachingFail) {
  std::wstring text;
  // Without InitUI there is no page, so each call fails and no image box exists.
  EXPECT_FALSE(handler_.SetDcmSR(&sr_));
  EXPECT_FALSE(handler_.SetValue(0x00100010, L"x"));
  EXPECT_FALSE(handler_.GetValue(0x00100010, text));
  EXPECT_FALSE(handler_.EnableUI(false));
  EXPECT_FALSE(handler_.ClearUI());
  EXPECT_EQ(handler_.GetImageBoxCount(), 0);
}

TEST_F(ReportUIHandlerTest, FillShowsEveryBoundControlByItsRuleAndReportsNothing) {
  handler_.InitUI(root_, true);
  // Text set before the fill proves that the fill leaves the tile layout's control alone.
  Find(L"inTile")->SetText(L"untouched");
  ASSERT_TRUE(handler_.SetDcmSR(&sr_));
  EXPECT_EQ(Text(L"name"), L"Zhang^San 张三");
  EXPECT_EQ(Text(L"nameAgain"), L"Zhang^San 张三");  // a fill sets every control of a tag
  EXPECT_EQ(Text(L"sexLabel"), L"");                 // labels take no sex or age
  EXPECT_EQ(Chosen(L"sex"), L"Female");
  EXPECT_EQ(Text(L"age"), L"45");
  EXPECT_EQ(Chosen(L"ageUnit"), L"years");
  EXPECT_EQ(Text(L"studyDate"), L"2024-03-18");
  EXPECT_EQ(Text(L"birthDate"), L"1979-13-45");  // no date: shown as it stands
  EXPECT_EQ(Text(L"modality"), L"CT");           // the report's modality, not "SR"
  EXPECT_EQ(Text(L"verifiedOn"), L"2026-12-11 13:39:56");
  EXPECT_EQ(Text(L"finding"), L"No acute findings. 未见异常。");
  EXPECT_EQ(Text(L"inTile"), L"untouched");  // inside a tile layout: not part of the page
  EXPECT_TRUE(reported_.seen.empty());

  // A stored sex code without an item selects nothing; a missing attribute empties the control.
  sr_.GetDataset()->SetString(0x00100040, "O");
  sr_.GetDataset()->DeleteAttribute(0x00100010);
  ASSERT_TRUE(handler_.SetDcmSR(&sr_));
  EXPECT_EQ(Chosen(L"sex"), L"");
  EXPECT_EQ(Text(L"name"), L"");
  EXPECT_TRUE(reported_.seen.empty());
}

TEST_F(ReportUIHandlerTest, WritesAndReadsReachTheFirstControlOfATag) {
  // Attached without events, so nothing here can be reported.
  handler_.InitUI(root_, false);
  handler_.SetDcmSR(&sr_);
  EXPECT_TRUE(handler_.SetValue(0x00100010, L"Li^Si"));
  EXPECT_EQ(Text(L"name"), L"Li^Si");
  // SetValue reaches only the first control of the tag, so the second control keeps the filled
  // name.
  EXPECT_EQ(Text(L"nameAgain"), L"Zhang^San 张三");
  std::wstring text;
  EXPECT_TRUE(handler_.GetValue(0x00100010, text));
  EXPECT_EQ(text, L"Li^Si");
  // 007M is split: the edit shows the number without leading zeros, and the unit combo chooses the
  // item whose data is M, months.
  EXPECT_TRUE(handler_.SetValue(0x00101010, L"007M"));
  EXPECT_EQ(Text(L"age"), L"7");
  EXPECT_EQ(Chosen(L"ageUnit"), L"months");
  EXPECT_TRUE(handler_.SetValue(0x00080020, L"20230102"));
  EXPECT_EQ(Text(L"studyDate"), L"2023-01-02");
  // Nothing on the page is bound to 0010,0020, so the write fails; a null text fails too.
  EXPECT_FALSE(handler_.SetValue(0x00100020, L"no control"));
  EXPECT_FALSE(handler_.SetValue(0x00100010, nullptr));
  EXPECT_FALSE(handler_.GetValue(0x00100020, text));
}

TEST_F(ReportUIHandlerTest, UserChangesAreReportedByTheirRules) {
  handler_.InitUI(root_, true);
  handler_.SetDcmSR(&sr_);
  const std::vector<std::pair<unsigned int, std::wstring>> none;

  // Typing reports the text after every key; what counts is what the last key left.
  using Report = std::pair<unsigned int, std::wstring>;
  // Gives an empty pair when nothing was reported, so the comparison fails instead of reading past
  // the end.
  auto last = [&] { return reported_.seen.empty() ? Report{} : reported_.seen.back(); };
  ASSERT_TRUE(UITest::SetText(pm_, L"name", L"Wang^Wu"));
  EXPECT_EQ(last(), Report(0x00100010, L"Wang^Wu"));
  // Only the number is typed and the unit combo still holds years, so the joined value pads 3 to
  // 003 and appends Y.
  ASSERT_TRUE(UITest::SetText(pm_, L"age", L"3"));
  EXPECT_EQ(last(), Report(0x00101010, L"003Y")) << "the joined age, not the number";
  // The focus goes to the date now, so the next click elsewhere takes it away.
  ASSERT_TRUE(UITest::Focus(pm_, L"studyDate"));
  reported_.seen.clear();
  // Clicking the unit takes the focus from the date, which then reports its DICOM form.
  ASSERT_TRUE(UITest::SelectItem(pm_, L"ageUnit", 1));
  ASSERT_TRUE(UITest::SelectItem(pm_, L"sex", 0));    // the item's code, not its text
  ASSERT_TRUE(UITest::SelectItem(pm_, L"plain", 0));  // plain combos feed nothing
  // Expected order: the date on losing focus, in its stored form 20240318; then the age with unit
  // item 1, months, as 003M; then item 0's code M for sex. The plain combo adds nothing.
  EXPECT_EQ(reported_.seen,
            (std::vector<Report>{{0x00080020, L"20240318"}, {0x00101010, L"003M"}, {0x00100040, L"M"}}));

  // A rich edit reports every text set: the binding leaves an equal text alone.
  reported_.seen.clear();
  EXPECT_TRUE(handler_.SetValue(0x07211001, L"No acute findings. 未见异常。"));
  EXPECT_EQ(reported_.seen, none);
  // Once unregistered, the recorder gets no typed change.
  handler_.UnRegisterCallback(&reported_);
  ASSERT_TRUE(UITest::SetText(pm_, L"name", L"Zhao^Liu"));
  EXPECT_EQ(reported_.seen, none);
}

TEST_F(ReportUIHandlerTest, ClearEnableAndImageBoxes) {
  handler_.InitUI(root_, false);
  ASSERT_EQ(handler_.GetImageBoxCount(), 2);  // pic0, pic1; not the one in the tile layout
  std::vector<unsigned char> png = reporttest::PngBytes(8, 4);
  // Index 1 is pic1, the second picture in document order; only that box gets the 8 by 4 image.
  EXPECT_TRUE(handler_.SetImageBox(1, png.data(), long(png.size())));
  EXPECT_TRUE(static_cast<CPictureUI*>(Find(L"pic1"))->HasPicture());
  EXPECT_FALSE(static_cast<CPictureUI*>(Find(L"pic0"))->HasPicture());
  // Only indexes 0 and 1 exist, so index 2 fails; null bytes fail as well.
  EXPECT_FALSE(handler_.SetImageBox(2, png.data(), long(png.size())));
  EXPECT_FALSE(handler_.SetImageBox(0, nullptr, 0));

  handler_.SetDcmSR(&sr_);
  // ClearUI empties edits, rich edits and combo choices, but pic1 keeps the picture set above.
  ASSERT_TRUE(handler_.ClearUI());
  EXPECT_EQ(Text(L"name"), L"");
  EXPECT_EQ(Text(L"finding"), L"");
  EXPECT_EQ(Chosen(L"sex"), L"");
  EXPECT_TRUE(static_cast<CPictureUI*>(Find(L"pic1"))->HasPicture());

  // Disabling reaches edits, combos and rich edits; the modality label and the control inside the
  // tile layout keep their state.
  ASSERT_TRUE(handler_.EnableUI(false));
  EXPECT_FALSE(Find(L"name")->IsEnabled());
  EXPECT_FALSE(Find(L"sex")->IsEnabled());
  EXPECT_FALSE(Find(L"finding")->IsEnabled());
  EXPECT_TRUE(Find(L"modality")->IsEnabled());
  EXPECT_TRUE(Find(L"inTile")->IsEnabled());
}

TEST_F(ReportUIHandlerTest, ImagesOfTheDocumentFillTheBoxesInOrder) {
  handler_.InitUI(root_, false);
  std::vector<unsigned char> png = reporttest::PngBytes(6, 3);
  SODcmDataset item;
  // Creating item 1 leaves item 0 without image bytes, and boxes follow item index: pic0 stays
  // empty and pic1 takes the 6 by 3 image.
  ASSERT_TRUE(sr_.GetDataset()->GetOrCreateSequenceItem(0x00081140, 1, item));
  ASSERT_TRUE(item.SetUint8Array(0x00420011, png.data(), static_cast<unsigned long>(png.size())));
  ASSERT_TRUE(handler_.SetDcmSR(&sr_));
  EXPECT_FALSE(static_cast<CPictureUI*>(Find(L"pic0"))->HasPicture());  // item 0 holds nothing
  EXPECT_EQ(static_cast<CPictureUI*>(Find(L"pic1"))->GetPictureSize().cx, 6);
  // A null document fails.
  EXPECT_FALSE(handler_.SetDcmSR(nullptr));
}
