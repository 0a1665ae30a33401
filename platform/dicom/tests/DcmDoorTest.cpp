// The door's verdict on data sets received whole and on files, by DCMTK's own reading rules:
// what the toolkit reads whole is read, what ends early is torn, what cannot be followed or nests
// too deep is refused before the toolkit's recursion sees it, and nothing the toolkit throws
// escapes.

#include "DcmDoor.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DataSetEncoder.h"
#include "DcmInflater.h"
#include "DcmObjectSink.h"
#include "LargestAllocation.h"
#include "SODcmFile.h"
#include "SODcmNetUtil.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
constexpr const char* kImplicit = "1.2.840.10008.1.2";
constexpr const char* kBigEndian = "1.2.840.10008.1.2.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char* kJpeg = "1.2.840.10008.1.2.4.50";

const char* Name(DcmVerdict verdict) {
  switch (verdict) {
    case DcmVerdict::kRead:
      return "read";
    case DcmVerdict::kRefused:
      return "refused";
    case DcmVerdict::kTorn:
      return "torn";
    case DcmVerdict::kUnreadable:
      return "unreadable";
    case DcmVerdict::kTooLarge:
      return "too large";
  }
  return "?";
}

// The elements every object here starts with; loaded, (0008,0018) says it was read.
DataSetEncoder Head(bool explicitVR, bool big = false) {
  DataSetEncoder e{explicitVR, big};
  e.Element(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7").Element(0x00080018, "UI", "1.2.3.4.5");
  return e;
}

// An explicit VR element of a VR DCMTK does not know, in the length field it gives that VR.
DataSetEncoder& UnknownVR(DataSetEncoder& e, uint32_t tag, const char* vr, bool longLength,
                          const std::string& value) {
  e.Tag(tag);
  e.out += vr;
  if (longLength) {
    e.U16(0);
    e.U32(uint32_t(value.size()));
  } else {
    e.U16(uint16_t(value.size()));
  }
  e.out += value;
  return e;
}

// The file meta information naming syntax, with a private information value of extra bytes.
std::string Meta(const char* syntax, size_t extra = 0, char fill = 'm') {
  DataSetEncoder meta{true, false};
  std::string uid = syntax;
  if (uid.size() % 2) uid += '\0';
  meta.Element(0x00020001, "OB", std::string("\0\1", 2))
      .Element(0x00020002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  meta.Element(0x00020003, "UI", "1.2.3.4.5").Element(0x00020010, "UI", uid);
  if (extra > 0)
    meta.Element(0x00020100, "UI", "1.2.3.4").Element(0x00020102, "OB", std::string(extra, fill));
  DataSetEncoder group{true, false};
  group.Element(
      0x00020000, "UL",
      std::string{char(meta.out.size()), char(meta.out.size() >> 8), char(meta.out.size() >> 16), 0});
  return std::string(128, '\0') + "DICM" + group.out + meta.out;
}

DcmReadOutcome ReadInPdvs(const std::string& bytes, E_TransferSyntax xfer, size_t pdv,
                          std::unique_ptr<DcmDataset>* read = nullptr) {
  std::vector<std::span<const char>> pieces;
  for (size_t at = 0; at < bytes.size(); at += pdv)
    pieces.emplace_back(bytes.data() + at, std::min(pdv, bytes.size() - at));
  DcmReadOutcome outcome;
  std::unique_ptr<DcmDataset> dataset = DcmDoor::ReadDataset(pieces, xfer, outcome);
  EXPECT_EQ(dataset != nullptr, outcome.verdict == DcmVerdict::kRead) << outcome.why;
  if (read) *read = std::move(dataset);
  return outcome;
}

bool HoldsInstance(DcmItem* dataset) {
  OFString uid;
  return dataset && dataset->findAndGetOFString(DCM_SOPInstanceUID, uid).good() && uid == "1.2.3.4.5";
}

struct Case {
  const char* what;
  std::string dataset;
  const char* syntax;
  DcmVerdict verdict;
  const char* why = "";  // a part of the reason given
  bool tornToo = false;  // torn is as good as refused
};

// The verdict a case expects, where torn may stand for refused.
const char* Expected(const Case& c, DcmVerdict verdict) {
  return Name(c.tornToo && verdict == DcmVerdict::kTorn ? verdict : c.verdict);
}

std::vector<Case> DataSetCases() {
  std::vector<Case> cases;
  {
    // DCMTK reads an unknown VR of two capital letters with two reserved bytes and a 4-byte
    // length: followed so, the nesting behind it is seen.
    DataSetEncoder e = Head(true);
    UnknownVR(e, 0x00091010, "ZZ", true, std::string("\0\0\0\0", 4)).Nested(10000);
    cases.push_back({"an unknown VR ahead of 10,000 levels", e.out, kExplicit, DcmVerdict::kRefused, "nest"});
  }
  {
    DataSetEncoder e = Head(true);
    UnknownVR(e, 0x00091010, "ZZ", true, "abcd").Element(0x00100010, "PN", "A^B");
    cases.push_back({"an unknown VR of capital letters", e.out, kExplicit, DcmVerdict::kRead});
  }
  {
    DataSetEncoder e = Head(true);
    UnknownVR(e, 0x00091010, "a1", false, "abcd").Element(0x00100010, "PN", "A^B");
    cases.push_back({"an unknown VR of other bytes, 2-byte length", e.out, kExplicit, DcmVerdict::kRead});
  }
  {
    // The dictionary knows no VR for this creator's element: its value is bytes, whatever they
    // look like.
    DataSetEncoder e = Head(false);
    e.Element(0x00090010, "LO", "NOBODY KNOWS THIS");
    DataSetEncoder item{false, false};
    item.Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x00100010, "PN", "A^B");
    e.Element(0x00091001, "OB", item.out).Element(0x00100020, "LO", "id");
    cases.push_back(
        {"an implicit private value that starts with an item", e.out, kImplicit, DcmVerdict::kRead});
  }
  {
    DataSetEncoder inside{false, false};
    inside.Delimiter(0xFFFEE000, 0xFFFFFFFF)
        .Element(0x00081150, "UI", "4.5")
        .Delimiter(0xFFFEE00D)
        .Delimiter(0xFFFEE0DD);
    DataSetEncoder e = Head(true);
    e.Header(0x00191010, "UN", 0xFFFFFFFF).out += inside.out;
    cases.push_back({"UN of undefined length holding implicit items", e.out, kExplicit, DcmVerdict::kRead});
    DataSetEncoder deep = Head(true);
    deep.Header(0x00191010, "UN", 0xFFFFFFFF).Delimiter(0xFFFEE000, 0xFFFFFFFF);
    deep.out += DataSetEncoder{false, false}.Nested(300).out;
    deep.Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
    cases.push_back({"UN of undefined length nesting 300 levels", deep.out, kExplicit, DcmVerdict::kRefused,
                     "nest too deep"});
  }
  {
    DataSetEncoder e = Head(true);
    e.Element(0x00100010, "PN", "A^B");
    cases.push_back({"cut inside a value", e.out.substr(0, e.out.size() - 2), kExplicit, DcmVerdict::kTorn});
    DataSetEncoder open = Head(true);
    open.Open(0x00081115).Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x00081150, "UI", "4.5");
    cases.push_back({"cut inside a sequence", open.out, kExplicit, DcmVerdict::kTorn});
    // A sequence that ends with the bytes, its last item's length running past them: the toolkit
    // closes the item there, on either road.
    DataSetEncoder item{true, false};
    item.Element(0x00081150, "UI", "4.5");
    DataSetEncoder past = Head(true);
    past.Header(0x00081115, "SQ", uint32_t(8 + item.out.size()))
        .Delimiter(0xFFFEE000, uint32_t(item.out.size() + 24));
    past.out += item.out;
    cases.push_back({"an item's length past the end", past.out, kExplicit, DcmVerdict::kRead});
    // A delimiter ends its item or sequence, a defined length notwithstanding, as the toolkit
    // reads it; what follows is read at the level above.
    DataSetEncoder itemEnd = Head(true);
    itemEnd.Header(0x00081115, "SQ", 0xFFFFFFFF).Delimiter(0xFFFEE000, 0xFFFFFFE4);
    itemEnd.Element(0x00081150, "UI", "4.5").Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
    itemEnd.Element(0x00100010, "PN", "A^B");
    cases.push_back(
        {"an item delimiter in an item of defined length", itemEnd.out, kExplicit, DcmVerdict::kRead});
    DataSetEncoder sequenceEnd = Head(true);
    sequenceEnd.Header(0x00081115, "SQ", uint32_t(8 + item.out.size())).Delimiter(0xFFFEE0DD, 52);
    sequenceEnd.out += item.out;
    cases.push_back({"a sequence delimiter in a sequence of defined length", sequenceEnd.out, kExplicit,
                     DcmVerdict::kRead});
    // An element that starts inside an item is read into it whole, its value running past the
    // ends of the item and its sequence, which end there.
    DataSetEncoder overrun = Head(true);
    overrun.Header(0x00081115, "SQ", uint32_t(8 + item.out.size()))
        .Delimiter(0xFFFEE000, uint32_t(item.out.size() + 1));
    overrun.out += item.out;
    overrun.Element(0x00081160, "IS", "12").Element(0x00100010, "PN", "A^B");
    cases.push_back({"a value running past its item's end", overrun.out, kExplicit, DcmVerdict::kRead});
    cases.push_back({"cut inside a value inside a sequence", open.out.substr(0, open.out.size() - 1),
                     kExplicit, DcmVerdict::kTorn});
    DataSetEncoder big = Head(true, true);
    big.Nested(10000);
    cases.push_back({"10,000 levels, big endian", big.out, kBigEndian, DcmVerdict::kRefused, "nest"});
  }
  {
    DataSetEncoder e = Head(true);
    e.Header(0x7FE00010, "OB", 0xFFFFFFFF).Delimiter(0xFFFEE000, 0).Delimiter(0xFFFEE000, 4);
    e.out += "abcd";
    e.Delimiter(0xFFFEE0DD);
    cases.push_back({"encapsulated pixel data under a plain syntax", e.out, kExplicit, DcmVerdict::kRefused,
                     "encapsulated"});
    cases.push_back({"encapsulated pixel data under JPEG", e.out, kJpeg, DcmVerdict::kRead});
  }
  {
    DataSetEncoder e = Head(true);
    e.Delimiter(0xFFFEE000, 0).Element(0x00100010, "PN", "A^B");
    cases.push_back({"an item among the elements", e.out, kExplicit, DcmVerdict::kRefused});
    DataSetEncoder u = Head(false);
    u.Header(0x00100010, "PN", 0xFFFFFFFF).Element(0x00100020, "LO", "id");
    // Its value runs past the end of the bytes: cut short, or corrupt, as the road takes it.
    cases.push_back({"a name of undefined length", u.out, kImplicit, DcmVerdict::kRefused, "", true});
  }
  {
    // A directory record whose type runs past its item: DCMTK's directory record throws reading it.
    DataSetEncoder record{true, false};
    record.Element(0x00041400, "UL", std::string(4, '\0')).Header(0x00041430, "CS", 40);
    record.out += "PATIENT ";
    DataSetEncoder e = Head(true);
    e.Header(0x00041220, "SQ", 0xFFFFFFFF).Delimiter(0xFFFEE000, uint32_t(record.out.size()));
    e.out += record.out + std::string(32, 'X');
    e.Delimiter(0xFFFEE0DD);
    cases.push_back({"a directory record type past its item", e.out, kExplicit, DcmVerdict::kRefused});
  }
  {
    // DCMTK throws once it has read a directory record whose type's last value is too long for
    // it: the sequence that holds the record is in its tree by then, wherever it stands, so that
    // nothing leaks (LeakSanitizer sees to that).
    const auto records = [](bool explicitVR, bool big) {
      DataSetEncoder record{explicitVR, big};
      record.Element(0x00041400, "UL", std::string(4, '\0'))
          .Element(0x00041430, "CS", "IMAGE\\" + std::string(40, 'X'));
      DataSetEncoder e{explicitVR, big};
      e.Header(0x00041220, "SQ", 0xFFFFFFFF).Delimiter(0xFFFEE000, uint32_t(record.out.size()));
      e.out += record.out;
      return e.Delimiter(0xFFFEE0DD).out;
    };
    const char* why = "the toolkit failed reading it";
    DataSetEncoder nested = Head(true);
    nested.Open(0x0040A730).Delimiter(0xFFFEE000, 0xFFFFFFFF);
    nested.out += records(true, false);
    nested.Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
    cases.push_back({"a directory record type too long, in order", records(true, false) + Head(true).out,
                     kExplicit, DcmVerdict::kRefused, why});
    cases.push_back({"a directory record type too long, out of order", Head(true).out + records(true, false),
                     kExplicit, DcmVerdict::kRefused, why});
    cases.push_back({"a directory record type too long, implicit VR", records(false, false) + Head(false).out,
                     kImplicit, DcmVerdict::kRefused, why});
    cases.push_back({"a directory record type too long, big endian",
                     records(true, true) + Head(true, true).out, kBigEndian, DcmVerdict::kRefused, why});
    cases.push_back(
        {"a directory record type too long, in an item", nested.out, kExplicit, DcmVerdict::kRefused, why});
  }
  {
    // Where the read pauses for such a sequence, it reads on to the same end: after a sequence of
    // good records at the top and another in an item, and after a short value that only looks
    // like the tag, every element is read (the instance last).
    DataSetEncoder record{true, false};
    record.Element(0x00041400, "UL", std::string(4, '\0')).Element(0x00041430, "CS", "IMAGE ");
    DataSetEncoder records{true, false};
    records.Header(0x00041220, "SQ", 0xFFFFFFFF).Delimiter(0xFFFEE000, uint32_t(record.out.size()));
    records.out += record.out;
    records.Delimiter(0xFFFEE0DD);
    DataSetEncoder both{true, false};
    both.out += records.out;
    both.Open(0x00080006).Delimiter(0xFFFEE000, 0xFFFFFFFF);
    both.out += records.out;
    both.Delimiter(0xFFFEE00D).Delimiter(0xFFFEE0DD);
    cases.push_back({"good directory records, at the top and in an item", both.out + Head(true).out,
                     kExplicit, DcmVerdict::kRead});
    // The toolkit drops a second element of a tag it has: one under way at a pause is not read on
    // from where it was dropped (the toolkit ends the read itself), and the object is refused.
    cases.push_back({"a directory record sequence twice over", records.out + records.out + Head(true).out,
                     kExplicit, DcmVerdict::kRefused});
    DataSetEncoder look{true, false};
    look.Element(0x00041130, "CS", std::string("\x04\x00\x20\x12", 4));
    cases.push_back(
        {"a value that looks like the tag", look.out + Head(true).out, kExplicit, DcmVerdict::kRead});
  }
  return cases;
}

}  // namespace

// Each case as a data set received in PDVs of several sizes, and as a file with meta information.
TEST(DcmDoor, JudgesReceivedDataSetsAndFilesByTheToolkitsRules) {
  const fs::path dir = orvanta::test::MakeTempDir("door");
  for (const Case& c : DataSetCases()) {
    SCOPED_TRACE(c.what);
    const E_TransferSyntax xfer = DcmXfer(c.syntax).getXfer();
    for (size_t pdv : {size_t(1), size_t(7), size_t(4000), size_t(65000)}) {
      std::unique_ptr<DcmDataset> read;
      const DcmReadOutcome outcome = ReadInPdvs(c.dataset, xfer, pdv, &read);
      EXPECT_STREQ(Name(outcome.verdict), Expected(c, outcome.verdict))
          << "PDV " << pdv << ": " << outcome.why;
      EXPECT_NE(outcome.why.find(c.why), std::string::npos) << outcome.why;
      EXPECT_EQ(HoldsInstance(read.get()), c.verdict == DcmVerdict::kRead);
    }
    const fs::path path = dir / "case.dcm";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Meta(c.syntax) << c.dataset;
    SODcmFile file;
    EXPECT_EQ(file.LoadFile(path.c_str()), c.verdict == DcmVerdict::kRead);
    EXPECT_STREQ(Name(file.LastRead().verdict), Expected(c, file.LastRead().verdict)) << file.LastRead().why;
    EXPECT_EQ(HoldsInstance(file.GetFileFormat()->getDataset()), c.verdict == DcmVerdict::kRead);
  }
}

TEST(DcmDoor, DeflatedDataSetsAreInflatedWithinTheLimitAndToTheirEnd) {
  const fs::path dir = orvanta::test::MakeTempDir("door_deflated");
  DataSetEncoder plain = Head(true);
  plain.Element(0x00100010, "PN", "A^B").Element(0x7FE00010, "OB", std::string(4 << 20, '\0'));
  const std::string deflated = Deflate(plain.out);
  const sodcm::NetLimits saved = sodcm::Limits();
  struct DeflatedCase {
    const char* what;
    std::string bytes;
    uint64_t limit;
    DcmVerdict verdict;
  } cases[] = {
      {"whole", deflated, saved.objectBytes, DcmVerdict::kRead},
      {"cut short", deflated.substr(0, deflated.size() / 2), saved.objectBytes, DcmVerdict::kTorn},
      {"no deflate stream", std::string(4096, '\xff'), saved.objectBytes, DcmVerdict::kRefused},
      {"inflating past the limit", deflated, 1 << 20, DcmVerdict::kTooLarge},
      {"10,000 levels", Deflate(Head(true).Nested(10000).out), saved.objectBytes, DcmVerdict::kRefused},
  };
  for (const DeflatedCase& c : cases) {
    SCOPED_TRACE(c.what);
    sodcm::NetLimits limits = saved;
    limits.objectBytes = c.limit;
    sodcm::SetLimits(limits);
    EXPECT_STREQ(Name(ReadInPdvs(c.bytes, EXS_DeflatedLittleEndianExplicit, 16000).verdict), Name(c.verdict));
    const fs::path path = dir / "deflated.dcm";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Meta(kDeflated) << c.bytes;
    SODcmFile file;
    EXPECT_EQ(file.LoadFile(path.c_str()), c.verdict == DcmVerdict::kRead);
    EXPECT_STREQ(Name(file.LastRead().verdict), Name(c.verdict)) << file.LastRead().why;
  }
  sodcm::SetLimits(saved);
}

// A deflated file that inflates far past the memory bound is inflated to a file of the spill folder
// and read from there, its large values left in it: no block of memory near its size is asked
// for, its values read back, and the file goes with the object that reads from it. Past the
// object limit it is refused, saying so.
TEST(DcmDoor, DeflatedFilesPastTheMemoryBoundAreInflatedToASpillFile) {
  const fs::path dir = orvanta::test::MakeTempDir("door_deflated_spill");
  constexpr size_t kPixels = size_t(64) << 20;
  DataSetEncoder plain = Head(true);
  plain.Element(0x00100010, "PN", "A^B").Element(0x7FE00010, "OB", std::string(kPixels, '\0'));
  const fs::path path = dir / "deflated.dcm";
  std::ofstream(path, std::ios::binary) << Meta(kDeflated) << Deflate(plain.out);
  const fs::path plainPath = dir / "plain.dcm";
  std::ofstream(plainPath, std::ios::binary) << Meta(kExplicit) << plain.out;
  plain = {};
  ASSERT_LT(fs::file_size(path), size_t(1) << 20);
  sodcm::SpillFolder* spill = sodcm::InflateSpill();
  ASSERT_NE(spill, nullptr);
  const auto spilled = [&] {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(spill->Dir()))
      files.push_back(entry.path());
    return files;
  };
  ASSERT_TRUE(spilled().empty());
  {
    SODcmFile file;
    size_t largest = 0;
    {
      LargestAllocation watch;
      ASSERT_TRUE(file.LoadFile(path.c_str())) << file.LastRead().why;
      largest = watch.Bytes();
    }
    EXPECT_LT(largest, sodcm::kInMemoryLimit);
    EXPECT_EQ(spilled().size(), 1u);
    DcmDataset* dataset = file.GetFileFormat()->getDataset();
    EXPECT_EQ(dataset->getOriginalXfer(), EXS_DeflatedLittleEndianExplicit);
    EXPECT_TRUE(HoldsInstance(dataset));
    // As the same data set read plain.
    SODcmFile plainFile;
    ASSERT_TRUE(plainFile.LoadFile(plainPath.c_str()));
    std::vector<std::pair<DcmTagKey, Uint32>> elements[2];
    for (int i = 0; i < 2; ++i) {
      DcmDataset* read = i ? plainFile.GetFileFormat()->getDataset() : dataset;
      for (DcmObject* o = read->nextInContainer(nullptr); o; o = read->nextInContainer(o))
        elements[i].emplace_back(o->getTag(), o->getLengthField());
    }
    EXPECT_EQ(elements[0], elements[1]);
    EXPECT_EQ(elements[0].size(), 4u);
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(dataset->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    ASSERT_EQ(count, kPixels);
    EXPECT_TRUE(std::all_of(pixels, pixels + count, [](Uint8 b) { return b == 0; }));
  }
  EXPECT_TRUE(spilled().empty());
  {
    // Loaded whole, it needs its file only while it is read.
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(path.c_str(), true)) << file.LastRead().why;
    EXPECT_TRUE(spilled().empty());
    EXPECT_TRUE(file.GetFileFormat()->getDataset()->tagExists(DCM_PixelData));
  }
  const sodcm::NetLimits saved = sodcm::Limits();
  sodcm::NetLimits limits = saved;
  limits.objectBytes = 32 << 20;
  sodcm::SetLimits(limits);
  SODcmFile file;
  EXPECT_FALSE(file.LoadFile(path.c_str()));
  sodcm::SetLimits(saved);
  EXPECT_EQ(file.LastRead().verdict, DcmVerdict::kTooLarge);
  EXPECT_EQ(file.LastRead().why, "inflated, it is larger than the object limit of 33554432 bytes");
  EXPECT_TRUE(spilled().empty());
}

// What a run cut short (killed) left of its inflated files is removed when the next run first needs
// the folder: in a process of its own, whose spill folder is made here.
TEST(DcmDoorDeathTest, InflatedFilesAKilledRunLeftAreRemoved) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const fs::path tmp = orvanta::test::MakeTempDir("inflate_left");
        for (const char* left : {"orvanta-inflate", "orvanta-inflate-Ab12Cd"}) {
          fs::create_directory(tmp / left);
          fs::permissions(tmp / left, fs::perms::owner_all);
          std::ofstream(tmp / left / "rx-1.dcm") << "inflated";
        }
        ::setenv("TMPDIR", tmp.c_str(), 1);
        sodcm::SpillFolder* spill = sodcm::InflateSpill();
        std::error_code ec;
        const bool cleaned = spill && spill->Dir() == tmp / "orvanta-inflate" &&
                             fs::is_empty(spill->Dir(), ec) && !fs::exists(tmp / "orvanta-inflate-Ab12Cd");
        std::_Exit(cleaned ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The file road: meta information of any length, zero-filled tails, files that cannot be read.
TEST(DcmDoor, FilesAreJudgedFromWhereTheirMetaInformationEnds) {
  const fs::path dir = orvanta::test::MakeTempDir("door_files");
  DataSetEncoder plain = Head(true);
  plain.Element(0x00100010, "PN", "A^B");
  DataSetEncoder nested = Head(true);
  nested.Nested(10000);
  DataSetEncoder open = Head(true);
  open.Open(0x00081115).Delimiter(0xFFFEE000, 0xFFFFFFFF).Element(0x00081150, "UI", "4.5");
  const std::string zeros(2 << 20, '\0');
  struct FileCase {
    const char* what;
    std::string bytes;
    DcmVerdict verdict;
  } cases[] = {
      {"meta information over 16 KB", Meta(kExplicit, 20000) + plain.out, DcmVerdict::kRead},
      {"meta information over 16 KB, then 10,000 levels", Meta(kExplicit, 20000) + nested.out,
       DcmVerdict::kRefused},
      {"2 MB of zeros after the data set", Meta(kExplicit) + plain.out + zeros, DcmVerdict::kRead},
      {"2 MB of zeros inside an open sequence", Meta(kExplicit) + open.out + zeros, DcmVerdict::kTorn},
      // The zeros that end the meta information are its value, no padding of the data set after.
      {"meta information ending in 2 KB of zeros, then 6 zero bytes",
       Meta(kExplicit, 2048, '\0') + std::string(6, '\0'), DcmVerdict::kTorn},
      {"cut inside the meta information", Meta(kExplicit).substr(0, 150), DcmVerdict::kTorn},
      {"empty", "", DcmVerdict::kTorn},
      {"no meta information, implicit", Head(false).Element(0x00100010, "PN", "A^B").out, DcmVerdict::kRead},
      {"no meta information, 10,000 levels", Head(false).Nested(10000).out, DcmVerdict::kRefused},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "file.dcm";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    SODcmFile file;
    EXPECT_EQ(file.LoadFile(path.c_str()), c.verdict == DcmVerdict::kRead);
    EXPECT_STREQ(Name(file.LastRead().verdict), Name(c.verdict)) << file.LastRead().why;
    EXPECT_EQ(HoldsInstance(file.GetFileFormat()->getDataset()), c.verdict == DcmVerdict::kRead);
  }
  SODcmFile file;
  EXPECT_FALSE(file.LoadFile((dir / "missing.dcm").c_str()));
  EXPECT_EQ(file.LastRead().verdict, DcmVerdict::kUnreadable);
  EXPECT_FALSE(file.LoadFile(dir.c_str()));
  EXPECT_EQ(file.LastRead().verdict, DcmVerdict::kUnreadable) << file.LastRead().why;
}

// A file whose meta information's group length leaves out an element added after it was computed
// (as the receiver once saved large deflated objects) loads with that element in its meta
// information, and is saved with a group length that counts it and a data set without it.
TEST(DcmDoor, MetaElementsPastAStaleGroupLengthStayOutOfTheDataSet) {
  const fs::path dir = orvanta::test::MakeTempDir("door_meta");
  const fs::path source = dir / "source.dcm";
  DataSetEncoder title{true, false};
  title.Element(0x00020016, "AE", "SENDER");
  std::ofstream(source, std::ios::binary)
      << Meta(kExplicit) << title.out << Head(true).Element(0x00100010, "PN", "A^B").out;
  for (SODcmFile::Flush flush : {SODcmFile::Flush::kAlways, SODcmFile::Flush::kWhenReplacing}) {
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile(source.c_str()));
    EXPECT_FALSE(file.GetFileFormat()->getDataset()->tagExists(DCM_SourceApplicationEntityTitle));
    EXPECT_TRUE(file.GetFileFormat()->getMetaInfo()->tagExists(DCM_SourceApplicationEntityTitle));
    const fs::path saved = dir / (flush == SODcmFile::Flush::kAlways ? "always.dcm" : "replacing.dcm");
    ASSERT_TRUE(file.SaveFile(saved.c_str(), true, flush));
    const std::string bytes = orvanta::test::FileBytes(saved);
    ASSERT_GT(bytes.size(), 144u);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint32_t group = b[140] | b[141] << 8 | b[142] << 16 | uint32_t(b[143]) << 24;
    // Right past the group its length gives, the data set's first element.
    ASSERT_LT(144 + group + 2, bytes.size());
    EXPECT_EQ(b[144 + group] | b[145 + group] << 8, 0x0008);
    DcmFileFormat reread;
    ASSERT_TRUE(reread.loadFile(saved.c_str()).good());
    EXPECT_FALSE(reread.getDataset()->tagExists(DCM_SourceApplicationEntityTitle));
  }
}

// A broken stream frees its inflater as a whole one does: thousands of them leave no memory
// behind (each holds some 40 KB of zlib's state and window while it lives).
TEST(DcmDoor, InflatersFreeTheirStateHoweverTheirStreamEnds) {
  // A stored block of 1,000 bytes, then one whose length and its complement disagree.
  const std::string broken = std::string("\x00\xe8\x03\x17\xfc", 5) + std::string(1000, 'a') +
                             std::string("\x00\x10\x00\x10\x00", 5);
  auto inflate = [&](const std::string& bytes) {
    DcmInflater inflater;
    inflater.Feed(bytes.data(), bytes.size(), [](const unsigned char*, size_t) { return true; });
    return inflater.Broken();
  };
  // A block of a reserved type: broken at its first byte, before any output.
  const std::string reserved(4096, '\xfe');
  ASSERT_TRUE(inflate(broken));
  ASSERT_TRUE(inflate(reserved));
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) {
    inflate(broken);
    inflate(reserved);
  }
  const size_t after = mallinfo2().uordblks;
  EXPECT_LT(after, before + (8 << 20)) << "grew by " << (after - before);
}

// Every one of pydicom's test files that the toolkit reads whole is let in.
TEST(DcmDoor, EveryPydicomFileTheToolkitReadsIsRead) {
  const fs::path files = orvanta::test::PydicomTestFiles();
  if (files.empty()) GTEST_SKIP() << "pydicom test files not installed";
  size_t read = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(files)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    DcmFileFormat plain;
    if (plain.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect).bad()) continue;
    SODcmFile file;
    EXPECT_TRUE(file.LoadFile(path.c_str())) << path << ": " << file.LastRead().why;
    ++read;
  }
  EXPECT_GT(read, 100u);
}
