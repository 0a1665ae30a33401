#include <gtest/gtest.h>

#include "InstanceInfo.h"
#include "StoreLayout.h"
#include "StoreTestUtil.h"
#include "StoreUtil.h"
#include "TestSupport.h"

namespace {

using namespace storetest;

// Series numbers are padded to eight characters and instance numbers to six. A longer number keeps
// every digit (123456789 stays nine), and -1 is padded after its sign to -0000001. With no patient
// ID the study id is the bare study UID.
TEST(StoreLayout, KeysPadButNeverCut) {
  EXPECT_EQ(StoreLayout::SeriesKey(3, "1.2.3.4"), "00000003_1.2.3.4");
  EXPECT_EQ(StoreLayout::SeriesKey(0, "1.2"), "00000000_1.2");
  EXPECT_EQ(StoreLayout::SeriesKey(-1, "1.2"), "-0000001_1.2");
  EXPECT_EQ(StoreLayout::SeriesKey(123456789, "1.2"), "123456789_1.2");
  EXPECT_EQ(StoreLayout::InstanceKey(12, "9.8"), "000012_9.8");
  EXPECT_EQ(StoreLayout::StudyId("P1", "1.2.3"), "P1_1.2.3");
  EXPECT_EQ(StoreLayout::StudyId("", "1.2.3"), "1.2.3");
}

// Only digits and dots, up to 64 characters, pass. The empty string, lone dots and the store's own
// names such as DB, patients and values are refused.
TEST(StoreLayout, OnlyDigitAndDotUidsNameFiles) {
  struct Case {
    std::string uid;
    bool safe;
  } cases[] = {
      {"1.2.3", true},
      {"1.2..3", true},
      {std::string(64, '1'), true},
      {std::string(65, '1'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"DB", false},
      {"patients", false},
      {"values", false},
      {"1.2/3", false},
      {"1.2'3", false},
      {"1.2 ", false},
      {"1.2\\3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(StoreLayout::IsSafeUID(c.uid), c.safe) << c.uid;
  // The trailing NUL and space are dropped, leaving three of the five bytes.
  EXPECT_EQ(StoreLayout::TrimUID(std::string("1.2\0 ", 5)), "1.2");
}

// Only paths strictly below the store root pass. The root, DB and anything inside it, a .. escape
// and any path through a symlink are refused.
TEST(StoreLayout, DeletableOnlyStrictlyInsideTheStore) {
  fs::path root = orvanta::test::MakeTempDir("layout");
  fs::path store = root / "store";
  fs::path outside = root / "outside";
  fs::create_directories(store / "DB");
  fs::create_directories(store / "1.2");
  fs::create_directories(outside);
  // This link points outside the store: deleting the link itself is allowed, reaching through it
  // is not.
  fs::create_directory_symlink(outside, store / "link");
  std::string s = store.string();
  struct Case {
    std::string path;
    bool deletable;
  } cases[] = {
      {s + "/1.2", true},
      {s + "/1.2/", true},
      {s + "/link", true},  // the link itself, never what it points at
      {s, false},
      {s + "/", false},
      {s + "/.", false},
      {s + "/DB", false},
      {s + "/DB/patients", false},
      {s + "/../outside", false},
      {s + "/link/x", false},
      {outside.string(), false},
      {"/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(StoreLayout::IsDeletableInStore(s, c.path), c.deletable) << c.path;
}

// A missing series number gives key 00000000, and a missing patient ID gives the bare study UID as
// sid.
TEST(GetInstanceInfo, FillsKeysAndStudyId) {
  Dataset d;
  d.seriesNumber = "3";
  d.instanceNumber = "12";
  auto file = MakeFile(d);
  InstanceInfo info;
  ASSERT_TRUE(GetInstanceInfo(file.get(), info));
  EXPECT_EQ(info.sid, "P1_1.2.3");
  EXPECT_EQ(info.seriesKey, "00000003_1.2.3.4");
  EXPECT_EQ(info.instanceKey, "000012_1.2.3.4.5");
  EXPECT_EQ(info.sidSeriesKey, "P1_1.2.3_00000003_1.2.3.4");
  EXPECT_TRUE(info.filePath.empty());

  d.seriesNumber.clear();
  d.patientID.clear();
  InstanceInfo bare;
  ASSERT_TRUE(GetInstanceInfo(MakeFile(d).get(), bare));
  EXPECT_EQ(bare.sid, "1.2.3");
  EXPECT_EQ(bare.seriesKey, "00000000_1.2.3.4");

  d.studyUID.clear();
  InstanceInfo noStudy;
  // Without a study UID the call fails, yet seriesUID was already filled before the failure.
  EXPECT_FALSE(GetInstanceInfo(MakeFile(d).get(), noStudy));
  EXPECT_EQ(noStudy.seriesUID, "1.2.3.4");

  InstanceInfo untouched;
  untouched.sid = "keep";
  // A null file fails without touching any output field.
  EXPECT_FALSE(GetInstanceInfo(nullptr, untouched));
  EXPECT_EQ(untouched.sid, "keep");
}

// The same bytes are written to five free-text tags, and each matching field must hold the
// converted UTF-8. ISO_IR 100 bytes are converted and ISO_IR 192 bytes pass through unchanged.
TEST(GetInstanceInfo, ConvertsFreeTextByCharacterSet) {
  // The file's own character set, else (none declared, or bytes it cannot hold) the legacy one.
  const std::string gb = "\xd6\xd0\xce\xc4", chinese = "\xe4\xb8\xad\xe6\x96\x87";  // "中文"
  struct Case {
    const char* charset;
    std::string stored, expected;
  } cases[] = {
      {"GB18030", gb, chinese},
      {"", gb, chinese},
      {"ISO_IR 6", gb, chinese},
      {"ISO_IR 100", "M\xfcller^Hans", "M\xc3\xbcller^Hans"},
      {"ISO_IR 192", "M\xc3\xbcller^Hans", "M\xc3\xbcller^Hans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    auto file = MakeFile(Dataset{});
    SODcmDataset* ds = file->GetDataset();
    // An empty charset leaves the declaration out instead of setting it empty.
    if (*c.charset) ds->SetString(0x00080005, c.charset);
    for (unsigned long tag : {0x00100010UL, 0x00081030UL, 0x0008103EUL, 0x00180015UL, 0x00080080UL})
      ds->SetString(tag, c.stored);
    InstanceInfo info;
    ASSERT_TRUE(GetInstanceInfo(file.get(), info));
    EXPECT_EQ(info.patientName, c.expected);
    EXPECT_EQ(info.studyDescription, c.expected);
    EXPECT_EQ(info.seriesDescription, c.expected);
    EXPECT_EQ(info.bodyPartExamined, c.expected);
    EXPECT_EQ(info.institutionName, c.expected);
    // The file's own dataset is left as it was.
    std::string stored;
    ds->GetString(0x00100010, stored);
    EXPECT_EQ(stored, c.stored);
  }
}

// The legacy set is static state. The cases alternate it with the declared set so that a
// conversion reused from the previous object would give the wrong result.
TEST(GetInstanceInfo, SameTextsFollowTheCharacterSetsInForce) {
  // A series repeats its texts in every object; the same bytes read under another declared or
  // legacy character set must be converted again, not taken from the previous object.
  const std::string gb = "\xd6\xd0\xce\xc4";
  const std::string chinese = "\xe4\xb8\xad\xe6\x96\x87", latin1 = "\xc3\x96\xc3\x90\xc3\x8e\xc3\x84";
  struct Case {
    const char* declared;
    const char* legacy;  // "" for the default, GB18030
    std::string expected;
  } cases[] = {
      {"", "", chinese},          {"", "ISO_IR 100", latin1}, {"", "", chinese},
      {"ISO_IR 100", "", latin1}, {"", "", chinese},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.declared) + " / " + c.legacy);
    SODcmDataset::SetLegacyCharacterSet(c.legacy);
    auto file = MakeFile(Dataset{});
    if (*c.declared) file->GetDataset()->SetString(0x00080005, c.declared);
    file->GetDataset()->SetString(0x00100010, gb);
    InstanceInfo info;
    ASSERT_TRUE(GetInstanceInfo(file.get(), info));
    EXPECT_EQ(info.patientName, c.expected);
  }
  // Puts back the default legacy set for later tests.
  SODcmDataset::SetLegacyCharacterSet("");
}

// The study's id "wrong" is ignored, and sid is recomputed from patient and study UID as P_1.9.
TEST(GetInstanceInfos, FlattensTheTreeWithRecomputedIds) {
  PatientRecord study;
  study.id = "wrong";
  study.patientID = "P";
  study.studyUID = "1.9";
  study.storePath = "/in";
  for (int s = 1; s <= 2; ++s) {
    SeriesRecord series;
    series.seriesUID = "1.9." + std::to_string(s);
    series.seriesNumber = std::to_string(s);
    series.storePath = "/in/s" + std::to_string(s);
    for (int i = 1; i <= 2; ++i) {
      InstanceRecord instance;
      instance.sopInstanceUID = series.seriesUID + "." + std::to_string(i);
      instance.instanceNumber = std::to_string(i);
      instance.storePath = series.storePath + "/f" + std::to_string(i);
      series.instances.push_back(instance);
    }
    study.series.push_back(series);
  }
  std::vector<InstanceInfo> out{InstanceInfo{}};
  // out begins with one stale element and must end with exactly four, so the call replaces what
  // the vector held.
  ASSERT_TRUE(GetInstanceInfos(study, out));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].sid, "P_1.9");
  EXPECT_EQ(out[0].instanceKey, "000001_1.9.1.1");
  // Instances come out series by series: out[3] is the second series' second instance, with its
  // own file path, its series path and the study path as archivePath.
  EXPECT_EQ(out[3].seriesKey, "00000002_1.9.2");
  EXPECT_EQ(out[3].filePath, "/in/s2/f2");
  EXPECT_EQ(out[3].seriesPath, "/in/s2");
  EXPECT_EQ(out[3].archivePath, "/in");
}

// Values are joined with commas in first-seen order, without duplicates. GetModality keeps SR, but
// GetModalityBodyPart leaves the SR series out of the modalities, and empty body parts add no
// entry.
TEST(StoreUtil, JoinsDistinctValuesInOrder) {
  auto study = [](std::vector<std::pair<std::string, std::string>> values) {
    PatientRecord record;
    for (auto& [modality, body] : values) {
      SeriesRecord s;
      s.modality = modality;
      s.bodyPartExamined = body;
      record.series.push_back(s);
    }
    return record;
  };
  std::string modalities, bodyParts, out;
  StoreUtil::GetModality(study({{"CT", ""}, {"CT", ""}, {"MR", ""}}), out);
  EXPECT_EQ(out, "CT,MR");
  PatientRecord withSR = study({{"CT", "CHEST"}, {"SR", ""}, {"MR", "CHEST"}});
  StoreUtil::GetModality(withSR, out);
  EXPECT_EQ(out, "CT,SR,MR");
  StoreUtil::GetModalityBodyPart(withSR, modalities, bodyParts);
  EXPECT_EQ(modalities, "CT,MR");
  EXPECT_EQ(bodyParts, "CHEST") << "a report without a body part adds no empty entry";
  StoreUtil::GetBodyPart(study({{"CT", ""}, {"CT", "CHEST"}}), out);
  EXPECT_EQ(out, "CHEST");
  // An empty study overwrites out with an empty string.
  StoreUtil::GetInstitutionName(PatientRecord{}, out);
  EXPECT_EQ(out, "");
}

// Records read from a saved file take its path and computed keys. Fields the file does not hold,
// here unread and printState, keep what the caller set.
TEST(StoreUtil, RecordsFromAFileKeepTheirOwnFields) {
  fs::path dir = orvanta::test::MakeTempDir("storeutil");
  auto file = MakeFile(Dataset{});
  std::string path = (dir / "f.dcm").string();
  // Saving gives the file the path that GetInstanceRecord then reports as storePath.
  ASSERT_TRUE(file->SaveFile(path.c_str()));

  InstanceRecord instance;
  ASSERT_TRUE(StoreUtil::GetInstanceRecord(file.get(), instance));
  EXPECT_EQ(instance.storePath, path);
  EXPECT_EQ(instance.id, "000005_1.2.3.4.5");

  PatientRecord patient;
  patient.unread = true;
  patient.printState = 3;
  ASSERT_TRUE(StoreUtil::GetPatientRecord(file.get(), patient));
  EXPECT_EQ(patient.id, "P1_1.2.3");
  EXPECT_TRUE(patient.unread);
  EXPECT_EQ(patient.printState, 3);

  Dataset noStudy;
  noStudy.studyUID.clear();
  InstanceRecord kept;
  kept.storePath = "kept";
  // A failed read leaves the record exactly as the caller left it.
  EXPECT_FALSE(StoreUtil::GetInstanceRecord(MakeFile(noStudy).get(), kept));
  EXPECT_EQ(kept.storePath, "kept");

  std::string sid = "old";
  // A null file fails and leaves the caller's sid "old" in place.
  EXPECT_FALSE(StoreUtil::GetPatientSID(nullptr, sid));
  EXPECT_EQ(sid, "old");
  EXPECT_TRUE(StoreUtil::GetPatientSID(file.get(), sid));
  EXPECT_EQ(sid, "P1_1.2.3");
}

}  // namespace
