/*
 * Makes films for a printer and checks the result. Its settings must appear as DICOM terms and in
 * the private block. ReadPrintRequest must turn a saved film back into the same printer record,
 * with one film box per frame whose pixels are read only when sent. Unset or unknown values are
 * left out, and a colour print sends each grey pixel as three equal components. Films whose pixel
 * data cannot be printed are refused with a reason.
 */
#include "FilmTestFiles.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

using namespace filmtest;

namespace {

// The bytes an image box sends, read when it is sent.
std::vector<unsigned char> Sent(const SODcmImageBox& image) {
  // Sized rows × columns × samples, with the product taken in size_t.
  std::vector<unsigned char> bytes(size_t(image.rows) * image.columns * image.samplesPerPixel);
  // The box must hold no pixels in memory, only a read callback, which fills the buffer here.
  EXPECT_TRUE(!image.pixels && image.read && image.read(bytes.data()));
  return bytes;
}

TEST(FilmFile, PrinterSettingsGoIntoTheFileAndComeBackAsThePrintRequest) {
  PrinterRecord p = Printer(4242);
  p.filmOrient = 2;
  p.medium = 2;
  p.priority = 1;
  p.magnificationType = 2;
  auto file = MakeFilm(p, {.frames = 3});
  const SODcmDataset* ds = file->GetDataset();

  std::string text;
  EXPECT_TRUE(ds->GetString(0x20100050, text) && text == "14INX17IN");
  EXPECT_TRUE(ds->GetString(0x20100040, text) && text == "LANDSCAPE");
  EXPECT_TRUE(ds->GetString(0x20000030, text) && text == "CLEAR FILM");
  EXPECT_TRUE(ds->GetString(0x20000020, text) && text == "HIGH");
  EXPECT_TRUE(ds->GetString(0x20100060, text) && text == "BILINEAR");
  EXPECT_TRUE(ds->GetString(filmfile::kPrivateCreator, text) && text == "Orvanta01");
  EXPECT_TRUE(ds->GetString(filmfile::kFilmFormat, text) && text == "GRAYSCALE");
  DcmElement* port = nullptr;
  // The port is stored with VR US, not as text.
  ASSERT_TRUE(ds->GetDcmItem()->findAndGetElement(DcmTagKey(0x0739, 0x1103), port).good());
  EXPECT_EQ(port->getVR(), EVR_US);

  // Read back as the print queue reads it: the frames stay on disk until each is sent.
  const std::string path = (orvanta::test::MakeTempDir("film") / "film").string();
  ASSERT_TRUE(file->SaveFile(path.c_str(), false));
  SODcmFile onDisk;
  ASSERT_TRUE(onDisk.LoadFile(path.c_str(), false));
  filmfile::PrintRequest request;
  std::string why;
  ASSERT_TRUE(filmfile::ReadPrintRequest(*onDisk.GetDataset(), request, why)) << why;
  PrinterRecord expected = p;
  expected.headerVisible = request.printer.headerVisible;  // not part of the file
  expected.headerSizeRatio = request.printer.headerSizeRatio;
  expected.DPI = request.printer.DPI;
  EXPECT_EQ(request.printer, expected);
  const SODcmFilmSession& s = request.session;
  EXPECT_EQ(s.printType, SODcmPrintType_Grayscale);
  EXPECT_EQ(s.priority, PRIORITY_HIGH);
  ASSERT_TRUE(s.medium.has_value());
  EXPECT_EQ(*s.medium, MEDIUM_CLEAR_FILM);
  ASSERT_EQ(s.filmBoxes.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    const SODcmFilmBox& box = s.filmBoxes[f];
    EXPECT_EQ(box.orientation, FILMORIENT_LANDSCAPE);
    EXPECT_EQ(box.filmSize, FILMSIZE_14INX17IN);
    EXPECT_EQ(box.magnification, MAGNIFY_BILINEAR);
    ASSERT_EQ(box.imageBoxes.size(), 1u);
    const SODcmImageBox& image = box.imageBoxes[0];
    EXPECT_EQ(image.rows, 96);
    EXPECT_EQ(image.columns, 80);
    // Offset 5 * 80 + 7 = 407 is row 5, column 7 of the 80-column frame, compared with what the
    // test film holds there for frame f.
    EXPECT_EQ(Sent(image)[5 * 80 + 7], FramePixel(f, 5, 7));
  }
  DcmElement* pixels = nullptr;
  ASSERT_TRUE(onDisk.GetDataset()->GetDcmItem()->findAndGetElement(DCM_PixelData, pixels).good());
  // The pixel element is still not loaded after all three frames were read, which shows that each
  // read took only its own frame.
  EXPECT_FALSE(pixels->valueLoaded()) << "the frames were read one by one, not the whole pixel data";
}

TEST(FilmFile, UnsetAndUnknownValuesAreLeftOutAndColourSendsEqualComponents) {
  PrinterRecord p = Printer(4242);
  p.medium = 0;
  // 99 has no film size term and medium 0 is unset, so neither attribute is written. filmFormat 1
  // asks for colour.
  p.filmSize = 99;
  p.filmFormat = 1;
  auto file = MakeFilm(p);
  const SODcmDataset* ds = file->GetDataset();
  EXPECT_FALSE(ds->TagExists(0x20000030));
  EXPECT_FALSE(ds->TagExists(0x20100050));

  filmfile::PrintRequest request;
  std::string why;
  ASSERT_TRUE(filmfile::ReadPrintRequest(*ds, request, why)) << why;
  EXPECT_FALSE(request.session.medium.has_value());
  EXPECT_EQ(request.session.printType, SODcmPrintType_Color);
  ASSERT_EQ(request.session.filmBoxes.size(), 1u);
  const SODcmImageBox& image = request.session.filmBoxes[0].imageBoxes.at(0);
  ASSERT_EQ(image.samplesPerPixel, 3);
  const std::vector<unsigned char> rgb = Sent(image);
  // 0 is the first pixel, 40 * 80 + 9 = 3209 is row 40, column 9, and 96 * 80 - 1 = 7679 is the
  // last pixel. Each has its components at 3 * at through 3 * at + 2.
  for (int at : {0, 40 * 80 + 9, 96 * 80 - 1})
    for (int component = 0; component < 3; ++component)
      EXPECT_EQ(rgb[3 * at + component], FramePixel(0, at / 80, at % 80)) << at << " " << component;
}

TEST(FilmFile, FilesWhosePixelsCannotBePrintedAreRefused) {
  struct Case {
    const char* name;
    FilmOptions options;
  } cases[] = {
      {"no pixel data", {.pixels = false}},
      {"16-bit pixels", {.bits = 16}},
      {"three samples", {.samples = 3}},
      {"more frames declared than stored", {.frames = 2, .declaredFrames = 5}},
  };
  // Every case must fail and give a non-empty reason.
  for (const Case& c : cases) {
    auto file = MakeFilm(Printer(4242), c.options);
    filmfile::PrintRequest request;
    std::string why;
    EXPECT_FALSE(filmfile::ReadPrintRequest(*file->GetDataset(), request, why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

}  // namespace
