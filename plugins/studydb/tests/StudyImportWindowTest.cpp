// A folder import started from the window's button: files that are not imported are counted on
// the status line with the first one's reason, and each leaves one log line naming it.

#include "StudyWindowHarness.h"
#include "TestStore.h"
#include "UITestDriver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

using namespace DuiLib;
using namespace studytest;
using orvanta::test::MakeTempDir;

namespace {

void Put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, uint16_t(v & 0xFFFF));
  Put16(out, uint16_t(v >> 16));
}
// One explicit VR little endian element; values are padded to even length.
void Element(std::string& out, uint16_t group, uint16_t element, const char* vr, std::string value) {
  if (value.size() % 2) value += '\0';
  Put16(out, group);
  Put16(out, element);
  out += vr;
  Put16(out, uint16_t(value.size()));
  out += value;
}
void Marker(std::string& out, uint16_t element, uint32_t length) {
  Put16(out, 0xFFFE);
  Put16(out, element);
  Put32(out, length);
}

// A whole file whose one sequence holds items nested depth deep, each of undefined length.
void WriteNestedFile(const fs::path& path, int depth) {
  const char* sopClass = "1.2.840.10008.5.1.4.1.1.88.11";
  const char* sop = "1.2.826.0.1.3680043.9.7.1";
  std::string meta;
  Element(meta, 0x0002, 0x0002, "UI", sopClass);
  Element(meta, 0x0002, 0x0003, "UI", sop);
  Element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  std::string data;
  Element(data, 0x0008, 0x0016, "UI", sopClass);
  Element(data, 0x0008, 0x0018, "UI", sop);
  Element(data, 0x0010, 0x0020, "LO", "NEST");
  Element(data, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7.2");
  Element(data, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.9.7.3");
  for (int i = 0; i < depth; ++i) {
    Put16(data, 0x0040);
    Put16(data, 0xA730);
    data += "SQ";
    Put16(data, 0);
    Put32(data, 0xFFFFFFFF);
    Marker(data, 0xE000, 0xFFFFFFFF);
  }
  for (int i = 0; i < depth; ++i) {
    Marker(data, 0xE00D, 0);
    Marker(data, 0xE0DD, 0);
  }
  std::string group;
  Put16(group, 0x0002);
  Put16(group, 0x0000);
  group += "UL";
  Put16(group, 4);
  Put32(group, uint32_t(meta.size()));
  std::ofstream(path, std::ios::binary) << std::string(128, '\0') << "DICM" << group << meta << data;
}

class StudyImportWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    UseProgramSkins();
    ArchiveConfig::Instance().SetSCP(orvanta::test::FreeLoopbackPort(), "Storage");
  }
  void TearDown() override {
    SOWin::SetFileChooserHook({});
    CloseStudyWindow(window);
  }

  TestStore holder{MakeTempDir("store")};
  RecordingHost host;
  tabrisk::SOTabriskWnd* window = nullptr;
};

}  // namespace

TEST_F(StudyImportWindow, FilesNotImportedAreCountedWithTheFirstReasonAndEachIsLogged) {
  // Five slices, instance k+1 in file ct_k, the third cut inside its pixel data; a truncated
  // file of another producer; a file nested far deeper than any real object.
  const fs::path folder = MakeTempDir("import");
  orvanta::fixtures::CtSeriesOptions ct;
  ct.slices = 5;
  ct.rows = ct.columns = 64;
  ct.shuffleInstanceNumbers = false;
  ct.patientId = "CUT01";
  const auto series = orvanta::fixtures::WriteCtSeries(folder, ct);
  const fs::path cut = series.files[2];
  fs::resize_file(cut, fs::file_size(cut) - 3000);
  fs::copy_file(orvanta::test::PydicomFile("MR_truncated.dcm"), folder / "MR_truncated.dcm");
  WriteNestedFile(folder / "nested.dcm", 10000);
  const std::vector<std::string> refused = {"MR_truncated.dcm", "ct_2.dcm", "nested.dcm"};

  window = OpenStudyWindow(holder.store, &host);
  ASSERT_NE(window->GetHWND(), nullptr);
  SOWin::SetFileChooserHook([&](const std::string&, const std::string&) { return folder.string(); });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(UITest::Click(*window->GetPaintManager(), L"importBtn"));
  window->WaitForJobs();
  const std::string log = testing::internal::GetCapturedStderr();

  const std::vector<std::string> statuses = host.Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[statuses.size() - 2], "Importing 7/7");
  const std::string done = statuses.back();
  const std::string head = "Import finished! 3/7 not imported, MR_truncated.dcm: ";
  EXPECT_EQ(done.rfind(head, 0), 0u) << done;
  EXPECT_GT(done.size(), head.size()) << "the reason is named";

  std::vector<PatientRecord> studies;
  ASSERT_TRUE(holder.store->GetPatientRecords(studies, nullptr, true));
  ASSERT_EQ(studies.size(), 1u);
  ASSERT_EQ(studies[0].series.size(), 1u);
  std::vector<std::string> numbers;
  for (const InstanceRecord& instance : studies[0].series[0].instances) numbers.push_back(instance.instanceNumber);
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "4", "5"}));

  // One line per file left out, naming it; none for the files taken.
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("not imported") != std::string::npos) lines.push_back(line);
  EXPECT_EQ(lines.size(), refused.size()) << log;
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    const std::string path = (folder / name).string();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(path) != std::string::npos; }),
              1);
  }
}
