// Conversions, projection, colour tables and the image pixel module.

#include <gtest/gtest.h>

#include <cmath>
#include <cctype>
#include <cstring>
#include <set>
#include <filesystem>
#include <string>

#include "DcmColors.h"
#include "DicomFixtures.h"
#include "SODcmConvert.h"
#include "SODcmFile.h"
#include "SODcmGetSet.h"
#include "SODcmUtil.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

TEST(DicomValues, AgesDatesAndTimes) {
  struct AgeCase {
    const char* text;
    bool ok;
    int number;
    const char* unit;
  };
  // A bare number is read as years, and a lowercase unit after a space is accepted ("7 d" gives 7
  // and "D"). Empty input, a unit alone, four digits and an unknown unit all fail.
  const AgeCase ages[] = {{"045Y", true, 45, "Y"}, {"003M", true, 3, "M"}, {"12W", true, 12, "W"},
                          {"7 d", true, 7, "D"},   {"54", true, 54, "Y"},   {"", false, 0, ""},
                          {"Y", false, 0, ""},     {"1234Y", false, 0, ""}, {"45X", false, 0, ""}};
  for (const AgeCase& c : ages) {
    // The -1 and "?" sentinels show that a failed parse leaves the output untouched.
    SODcmAge age{-1, "?"};
    EXPECT_EQ(SODcmConvert::Convert(c.text, age), c.ok) << c.text;
    EXPECT_EQ(age.number, c.ok ? c.number : -1) << c.text;
    EXPECT_EQ(age.unit, c.ok ? c.unit : "?") << c.text;
  }
  std::string text;
  // Formatting pads the number to three digits: 5 months becomes "005M". The value 1000 needs four
  // digits and is refused.
  ASSERT_TRUE(SODcmConvert::Convert(SODcmAge{5, "M"}, text));
  EXPECT_EQ(text, "005M");
  EXPECT_FALSE(SODcmConvert::Convert(SODcmAge{1000, "Y"}, text));

  struct DateCase {
    const char* text;
    bool ok;
    SODate date;
  };
  // Dates may use no separator, or one of dot, dash and slash used the same way throughout. Mixed
  // separators, 29 February in a non-leap year, month 13, seven digits and null all fail.
  const DateCase dates[] = {{"20240229", true, {2024, 2, 29}}, {"2024.03.01", true, {2024, 3, 1}},
                            {"2024-12-31", true, {2024, 12, 31}}, {"2024/01/02", true, {2024, 1, 2}},
                            {"20230229", false, {}},              {"20241301", false, {}},
                            {"2024-01/02", false, {}},            {"2024012", false, {}},
                            {nullptr, false, {}}};
  for (const DateCase& c : dates) {
    SODate date{1, 1, 1};
    EXPECT_EQ(SODcmConvert::Convert(c.text, date), c.ok) << (c.text ? c.text : "null");
    EXPECT_EQ(date, (c.ok ? c.date : SODate{1, 1, 1}));
  }
  // The year is padded to four digits: year 987, month 6, day 5 becomes "09870605".
  ASSERT_TRUE(SODcmConvert::Convert(SODate{987, 6, 5}, text));
  EXPECT_EQ(text, "09870605");

  struct TimeCase {
    const char* text;
    bool ok;
    SOTime time;
  };
  // A time may stop after the hours or the minutes, or use colons. Fraction digits are kept as
  // milliseconds (.123456 gives 123). Hour 24, minute 60, an odd digit count and seven fraction
  // digits fail.
  const TimeCase times[] = {{"101530", true, {10, 15, 30, 0}},     {"101530.123456", true, {10, 15, 30, 123}},
                            {"1015", true, {10, 15, 0, 0}},        {"10", true, {10, 0, 0, 0}},
                            {"10:15:30", true, {10, 15, 30, 0}},   {"241530", false, {}},
                            {"106030", false, {}},                 {"10153", false, {}},
                            {"101530.1234567", false, {}}};
  for (const TimeCase& c : times) {
    SOTime time{1, 1, 1, 1};
    EXPECT_EQ(SODcmConvert::Convert(c.text, time), c.ok) << c.text;
    EXPECT_EQ(time, (c.ok ? c.time : SOTime{1, 1, 1, 1})) << c.text;
  }
  // Milliseconds are written as three digits after a dot: 50 becomes ".050".
  ASSERT_TRUE(SODcmConvert::Convert(SOTime{9, 8, 7, 50}, text));
  EXPECT_EQ(text, "090807.050");

  // What the study lists show, with and without seconds.
  struct ListCase {
    const char* date;
    const char* time;
    const char* withSeconds;
    const char* withoutSeconds;
  };
  // Fractional seconds are dropped, and a time given only to minutes gets ":00" seconds. An empty
  // or invalid time (hour 25) drops the time part, and a short or empty date gives empty text
  // whatever the time.
  const ListCase listed[] = {{"20240131", "093015.12", "2024/01/31 09:30:15", "2024/01/31 09:30"},
                             {"1997.04.24", "14:04:38", "1997/04/24 14:04:38", "1997/04/24 14:04"},
                             {"1997-04-24", "1404", "1997/04/24 14:04:00", "1997/04/24 14:04"},
                             {"20240131", "", "2024/01/31", "2024/01/31"},
                             {"20240131", "25", "2024/01/31", "2024/01/31"},
                             {"202401", "093015", "", ""},
                             {"", "093015", "", ""},
                             {"", "", "", ""}};
  for (const ListCase& c : listed) {
    EXPECT_EQ(SODcmConvert::DateTimeText(c.date, c.time, true), c.withSeconds) << c.date << " " << c.time;
    EXPECT_EQ(SODcmConvert::DateTimeText(c.date, c.time, false), c.withoutSeconds) << c.date << " " << c.time;
  }
}

TEST(DicomValues, FilmEnumerationsRoundTrip) {
  // For an enum whose values 0 to count - 1 all convert, checks each text-to-enum round trip. The
  // value count itself must be refused without touching the text, and an unknown string must be
  // refused too.
  auto roundTrip = [](auto first, int count) {
    using Enum = decltype(first);
    for (int i = 0; i < count; ++i) {
      std::string text;
      ASSERT_TRUE(SODcmConvert::Convert(static_cast<Enum>(i), text)) << i;
      Enum back = static_cast<Enum>(-1);
      ASSERT_TRUE(SODcmConvert::Convert(text.c_str(), back)) << text;
      EXPECT_EQ(back, static_cast<Enum>(i));
    }
    std::string text = "unchanged";
    EXPECT_FALSE(SODcmConvert::Convert(static_cast<Enum>(count), text));
    EXPECT_EQ(text, "unchanged");
    Enum value = first;
    EXPECT_FALSE(SODcmConvert::Convert("NO SUCH VALUE", value));
  };
  // The counts cover every value each enum is expected to convert.
  roundTrip(FILMSIZE_8INX10IN, 12);
  roundTrip(FILMORIENT_LANDSCAPE, 2);
  roundTrip(FILMFORMAT_GRAYSCALE, 2);
  roundTrip(MEDIUM_BLUE_FILM, 5);
  roundTrip(PRIORITY_HIGH, 3);
  roundTrip(MAGNIFY_BILINEAR, 4);
  roundTrip(PRINTSTATUS_PENDING, 5);
  std::string text;
  ASSERT_TRUE(SODcmConvert::Convert(FILMSIZE_14INX17IN, text));
  EXPECT_EQ(text, "14INX17IN");
  ASSERT_TRUE(SODcmConvert::Convert(PRINTSTATUS_FAILURE, text));
  EXPECT_EQ(text, "FAILURE");
}

TEST(DicomValues, ProjectionRoundTripsOnAnObliquePlane) {
  SODcmImageProject p;
  p.rows = 256;
  p.columns = 200;
  // Rows run along (1, 1, 0)/sqrt2, columns along (0, 0, -1); spacing 0.7 between rows, 0.4 between columns.
  const double s = std::sqrt(0.5);
  const double orientation[6] = {s, s, 0, 0, 0, -1};
  std::copy(orientation, orientation + 6, p.orientation);
  p.position[0] = -100;
  p.position[1] = 20;
  p.position[2] = 50;
  p.spacing[0] = 0.7;
  p.spacing[1] = 0.4;
  SOPoint3F patient;
  // x moves along the row direction by the column spacing 0.4. For x = 10 that is an offset of 4
  // along (s, s, 0), so patient x and y each grow by 4s, about 2.83.
  ASSERT_TRUE(SODcmUtil::ImageToPatientCoords(p, SOPointF{10, 0}, patient));
  EXPECT_NEAR(patient.x, -100 + 10 * 0.4 * s, 1e-4);
  EXPECT_NEAR(patient.y, 20 + 10 * 0.4 * s, 1e-4);
  // y moves along (0, 0, -1) by the row spacing 0.7. For y = 10, z drops by 7, from 50 to 43.
  ASSERT_TRUE(SODcmUtil::ImageToPatientCoords(p, SOPointF{0, 10}, patient));
  EXPECT_NEAR(patient.z, 50 - 10 * 0.7, 1e-4);
  // The origin, the far corner (199, 255) and a fractional point must each map back within 1e-3.
  for (SOPointF image : {SOPointF{0, 0}, SOPointF{199, 255}, SOPointF{37.5f, 12.25f}}) {
    SOPointF back;
    ASSERT_TRUE(SODcmUtil::ImageToPatientCoords(p, image, patient));
    ASSERT_TRUE(p.PatientToImageCoords(patient, back));
    EXPECT_NEAR(back.x, image.x, 1e-3);
    EXPECT_NEAR(back.y, image.y, 1e-3);
  }
  // A point off the plane projects along the normal.
  SOPoint3F normal;
  // The normal must have unit length and be perpendicular to the row direction (s, s, 0).
  ASSERT_TRUE(SODcmUtil::ImageNormalVector(p, normal));
  EXPECT_NEAR(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z, 1, 1e-6);
  EXPECT_NEAR(normal.x * s + normal.y * s, 0, 1e-6);
  ASSERT_TRUE(p.ImageToPatientCoords(SOPointF{20, 30}, patient));
  SOPoint3F off{patient.x + 5 * normal.x, patient.y + 5 * normal.y, patient.z + 5 * normal.z};
  SOPointF back;
  // A point 5 units along the normal from image point (20, 30) must project back to (20, 30).
  ASSERT_TRUE(SODcmUtil::PatientToImageCoords(p, off, back));
  EXPECT_NEAR(back.x, 20, 1e-3);
  EXPECT_NEAR(back.y, 30, 1e-3);
  SODcmImageProject degenerate;
  // With an all-zero orientation no plane is defined, so both the projection and the normal fail.
  std::fill(degenerate.orientation, degenerate.orientation + 6, 0.0);
  EXPECT_FALSE(degenerate.PatientToImageCoords(off, back));
  EXPECT_FALSE(degenerate.ImageNormalVector(normal));
}

TEST(DicomValues, ColourTablesMatchTheWellKnownPalettes) {
  const std::vector<unsigned char>* tables[] = {&DcmColors::HotIron, &DcmColors::PET, &DcmColors::HotMetalBlue,
                                                &DcmColors::PET20Step};
  for (const auto* table : tables) {
    // The 768 entries are 256 colours times 3 channels, stored as interleaved RGB with index i * 3
    // + channel.
    ASSERT_EQ(table->size(), 768u);
    EXPECT_EQ((*table)[0] + (*table)[1] + (*table)[2], 0);  // every palette starts black
  }
  fs::path root = orvanta::test::PydicomTestFiles();
  // The reference files are optional, so without them only the size and black-start checks above
  // run.
  if (root.empty()) GTEST_SKIP() << "python3-pydicom palettes not installed";
  const char* files[] = {"hotiron.dcm", "pet.dcm", "hotmetalblue.dcm", "pet20step.dcm"};
  for (int k = 0; k < 4; ++k) {
    SODcmFile file;
    ASSERT_TRUE(file.LoadFile((root.parent_path() / "palettes" / files[k]).c_str()));
    int worst = 0;
    for (int channel = 0; channel < 3; ++channel) {
      const unsigned char* bytes = nullptr;
      unsigned long count = 0;
      // The three channel arrays are read from three consecutive tags, one per channel.
      ASSERT_TRUE(file.GetDataset()->GetUint8Array(0x00281201 + channel, bytes, count));
      ASSERT_EQ(count, 256u);  // 8-bit entries, two to a word
      // worst is the largest absolute difference over all 256 entries of all three channels; at
      // most 2 is accepted.
      for (int i = 0; i < 256; ++i) worst = std::max(worst, std::abs(int((*tables[k])[i * 3 + channel]) - bytes[i]));
    }
    EXPECT_LE(worst, 2) << files[k];
  }
}

TEST(DicomValues, ImagePixelModuleRoundTrips) {
  // The buffer holds 48 bytes, but the module declares only the first 24: 3 rows by 4 columns by 2
  // frames at 8 bits.
  std::vector<unsigned char> pixels(2 * 3 * 4 * 2);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  SODcmImagePixel module;
  module.samplesPerPixel = 1;
  module.photometric = PHOTOMETRIC_MONOCHROME2;
  module.rows = 3;
  module.columns = 4;
  module.bitsAllocated = 8;
  module.bitsStored = 8;
  module.highBit = 7;
  module.numberOfFrames = 2;
  module.pixelData = SOData<unsigned char>(pixels.data(), static_cast<uint32_t>(3 * 4 * 2));
  SODcmDataset ds;
  ASSERT_TRUE(SODcmGetSet::Set(ds, module));
  SODcmImagePixel back;
  ASSERT_TRUE(SODcmGetSet::Get(ds, back));
  EXPECT_EQ(back.photometric, PHOTOMETRIC_MONOCHROME2);
  EXPECT_EQ(back.rows, 3);
  EXPECT_EQ(back.columns, 4);
  EXPECT_EQ(back.numberOfFrames, 2);
  // pixelRepresentation is never set here and reads back as 0.
  EXPECT_EQ(back.pixelRepresentation, 0);
  ASSERT_EQ(back.pixelData.count, 24u);
  // The read-back data carries owned == false, and its bytes match the source.
  EXPECT_FALSE(back.pixelData.owned);
  EXPECT_EQ(std::memcmp(back.pixelData.data, pixels.data(), 24), 0);
  DcmImageInputData frame;
  // Frame 1 starts at byte 12 (3 times 4 pixels per frame), and its first value, widened to int16,
  // equals pixels[12].
  ASSERT_TRUE(SODcmUtil::GetImageInputData(&ds, frame, 1));
  EXPECT_EQ(reinterpret_cast<const int16_t*>(frame.data.data)[0], pixels[12]);
  module.pixelData.count = 23;  // one byte short
  SODcmDataset refused;
  // Set refuses a count that does not match the declared size, so the dataset has nothing for Get
  // to read.
  EXPECT_FALSE(SODcmGetSet::Set(refused, module));
  EXPECT_FALSE(SODcmGetSet::Get(refused, back));
}

// Pixel bytes left in a file: padded to even, read back and saved from there, the file gone
// with the last dataset that refers to it, and an odd length refused with the file deleted.
TEST(DicomValues, PixelDataFromAFileIsSavedFromItAndTheFileGoesWithTheDataset) {
  const fs::path dir = orvanta::test::MakeTempDir("pixel_file");
  SODcmImagePixel module;
  module.samplesPerPixel = 1;
  module.photometric = PHOTOMETRIC_MONOCHROME2;
  module.rows = 3;
  module.columns = 5;
  module.bitsAllocated = 8;
  module.bitsStored = 8;
  module.highBit = 7;
  module.numberOfFrames = 3;
  // 3 rows by 5 columns by 3 frames is 45 bytes; rounding up to an even length gives 46.
  ASSERT_EQ(SODcmGetSet::PaddedBytes(module), 46u);  // 45 and a pad byte
  std::string bytes(46, '\0');
  // Only the first 45 bytes get values; the pad byte stays zero.
  for (size_t i = 0; i < 45; ++i) bytes[i] = static_cast<char>(i * 5 + 1);
  auto write = [&](const fs::path& path, const std::string& content) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::fclose(f);
  };
  const fs::path raw = dir / "frames.raw", saved = dir / "saved.dcm";
  write(raw, bytes);
  {
    SODcmFile file;
    // The raw file becomes the pixel source. It must still exist after saving, while the dataset
    // that refers to it is alive.
    ASSERT_TRUE(SODcmGetSet::CreateFromFile(*file.GetDataset(), module, raw.string()));
    ASSERT_TRUE(file.SaveFile(saved.c_str()));
    EXPECT_TRUE(fs::exists(raw));
  }
  // Leaving the scope destroys the last dataset that refers to the file, and the file goes with
  // it.
  EXPECT_FALSE(fs::exists(raw));
  SODcmFile back;
  ASSERT_TRUE(back.LoadFile(saved.c_str(), true));
  SODcmImagePixel read;
  ASSERT_TRUE(SODcmGetSet::Get(*back.GetDataset(), read));
  EXPECT_EQ(read.numberOfFrames, 3);
  // At least 45 bytes, since the count may include the pad byte.
  ASSERT_GE(read.pixelData.count, 45u);
  EXPECT_EQ(std::memcmp(read.pixelData.data, bytes.data(), 45), 0);

  write(raw, bytes);
  SODcmDataset odd;
  // An odd length of 45 is refused, and the file is deleted anyway.
  EXPECT_FALSE(odd.AdoptUint8File(0x7FE00010, raw.string(), 45));
  EXPECT_FALSE(fs::exists(raw));
}

TEST(DicomValues, GeneratedUidsAreValidAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    // Each of 2000 UIDs must be at most 64 characters, start with "2.25." and differ from all the
    // others.
    std::string uid = SODcmUtil::GenerateUID();
    ASSERT_LE(uid.size(), 64u);
    ASSERT_EQ(uid.rfind("2.25.", 0), 0u);
    // Components are digits without leading zeros.
    for (size_t start = 0; start < uid.size();) {
      // find returns npos for the last component, and min clamps that to the string's end.
      size_t end = std::min(uid.find('.', start), uid.size());
      // An empty component, as between two dots, fails.
      ASSERT_GT(end, start) << uid;
      // A lone "0" is allowed as a component; a longer component must not start with 0.
      ASSERT_TRUE(end - start == 1 || uid[start] != '0') << uid;
      for (size_t k = start; k < end; ++k) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(uid[k]))) << uid;
      start = end + 1;
    }
    EXPECT_TRUE(seen.insert(uid).second) << uid;
  }
  // The current date comes as 8 characters and the time as 6, with no fraction.
  EXPECT_EQ(SODcmUtil::GetCurrentDcmDate().size(), 8u);
  EXPECT_EQ(SODcmUtil::GetCurrentDcmTime().size(), 6u);
}
