// Rendering films at print resolution (14 x 17 in, 300 DPI: 4200 x 5100) and saving them as one
// DICOM image, against a plain Qt QPainter render of the same images (windowed by DCMTK) onto a
// canvas of the same size, saved with DCMTK, in the same run. Both sides work on files parsed
// before the clock and keep each image's decoded pixels after its first use (ours in its image
// objects, the peer in a DicomImage per file), so after the warm-up run neither reads nor
// decodes a file. Layouts 1x1, 4x5 and 7x6 of 512² CT images with a header; then peak memory of
// exports of 1, 5 and 13 films (4x5 of 128² images), each in a process of its own, against
// n x 21.4 MB + 100 MB. Landscape films are composed on their side and turned into the film's
// grey bytes; that turn is timed on its own against Qt turning the same canvas
// (QImage::transformed by 90 degrees) and converting it to grey, and against our own portrait
// conversion of it (no turn); and a 4x5 landscape film beside a portrait one. Every comparison
// alternates its two sides (A B, B A ...) after a warm-up of each; medians, ratio range and load.
// Usage: bench_film_render [rounds=5]
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "SODcmFile.h"
#include "SODcmObject.h"
#include "SOFilmGeometry.h"
#include "SOFilmSession.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;

namespace {

constexpr int kWidth = 4200, kHeight = 5100;

std::vector<fs::path> WriteImages(int count, int size = 512) {
  fx::CtSeriesOptions options;
  options.slices = count;
  options.rows = options.columns = size;
  options.shuffleInstanceNumbers = false;
  return fx::WriteCtSeries(orvanta::test::MakeTempDir("film"), options).files;
}

// Ours: a session of `films` films of rows x cols images, exported and saved.
double RenderOurs(const std::vector<std::unique_ptr<SODcmObject>>& objects, int rows, int cols, int films,
                  const fs::path& out, int orientation = 1) {
  SOFilmSession session;
  session.SetStudyInstanceUID("1.2.3");
  session.SetHeaderVisible(true);
  session.SetHeaderRatio(0.013f);
  session.SetImageLayout(rows, cols, true);
  const int count = rows * cols * films;
  for (int i = 0; i < count; ++i) session.AddImage(objects[i % objects.size()].get());
  session.SetOrientation(orientation, true);
  return bench::Seconds([&] {
    SODcmFile file;
    session.ExportFilms(&file, true, nullptr);
    file.SaveFile(out.c_str());
  });
}

// The peer's images: each file parsed before the clock, its DicomImage made at its first use and
// kept, as ours keeps its decoded image in the image object.
struct PlainImages {
  std::vector<std::unique_ptr<DcmFileFormat>> files;
  std::vector<std::unique_ptr<DicomImage>> images;
  DicomImage& At(size_t i) {
    if (!images[i]) {
      DcmDataset* data = files[i]->getDataset();
      images[i] = std::make_unique<DicomImage>(data, data->getOriginalXfer());
    }
    return *images[i];
  }
};

// The peer: DCMTK windows each image to 8 bits, QPainter scales it into its cell of a
// 4200 x 5100 canvas, the canvas becomes grey bytes, DCMTK saves them.
double RenderPeer(PlainImages& plain, int rows, int cols, int films, const fs::path& out) {
  return bench::Seconds([&] {
    std::vector<Uint8> frames(static_cast<size_t>(kWidth) * kHeight * films);
    size_t next = 0;
    for (int f = 0; f < films; ++f) {
      QImage canvas(kWidth, kHeight, QImage::Format_RGB32);
      canvas.fill(Qt::white);
      QPainter painter(&canvas);
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.fillRect(0, 0, kWidth, 66, Qt::black);
      const double cw = (kWidth - 6.0) / cols, ch = (kHeight - 76.0) / rows;
      for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
          DicomImage& image = plain.At(next++ % plain.files.size());
          image.setWindow(40, 400);
          const void* bytes = image.getOutputData(8);
          QImage grey(static_cast<const uchar*>(bytes), 512, 512, 512, QImage::Format_Grayscale8);
          const QRectF cell(2 + j * cw, 70 + i * ch, cw, ch);
          painter.fillRect(cell, Qt::black);
          const double side = std::min(cw, ch);
          painter.drawImage(QRectF(cell.center().x() - side / 2, cell.center().y() - side / 2, side, side),
                            grey);
        }
      painter.end();
      const QImage grey = canvas.convertToFormat(QImage::Format_Grayscale8);
      Uint8* frame = frames.data() + static_cast<size_t>(f) * kWidth * kHeight;
      for (int y = 0; y < kHeight; ++y)
        std::memcpy(frame + static_cast<size_t>(y) * kWidth, grey.constScanLine(y), kWidth);
    }
    DcmFileFormat format;
    DcmDataset* dataset = format.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    dataset->putAndInsertUint16(DCM_Rows, kHeight);
    dataset->putAndInsertUint16(DCM_Columns, kWidth);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 8);
    dataset->putAndInsertUint16(DCM_BitsStored, 8);
    dataset->putAndInsertUint16(DCM_HighBit, 7);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    dataset->putAndInsertString(DCM_NumberOfFrames, std::to_string(films).c_str());
    dataset->putAndInsertUint8Array(DCM_PixelData, frames.data(), static_cast<unsigned long>(frames.size()));
    format.saveFile(out.c_str(), EXS_LittleEndianExplicit);
  });
}

// This process's peak resident size in MB, from its own address space only: getrusage's figure
// also keeps the peak of whatever the process was before its exec (a spawning parent's, under
// posix_spawn).
long PeakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  return 0;
}

PlainImages ParsePlain(const std::vector<fs::path>& files) {
  PlainImages parsed;
  for (const auto& file : files) {
    parsed.files.push_back(std::make_unique<DcmFileFormat>());
    parsed.files.back()->loadFile(file.c_str());
    parsed.files.back()->getDataset()->loadAllDataIntoMemory();
  }
  parsed.images.resize(parsed.files.size());
  return parsed;
}

std::vector<std::unique_ptr<SODcmObject>> Parse(const std::vector<fs::path>& files) {
  std::vector<std::unique_ptr<SODcmObject>> objects;
  for (const auto& file : files) {
    objects.push_back(std::make_unique<SODcmObject>());
    objects.back()->ParseDcmFile(file.c_str(), true);
  }
  return objects;
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  orvanta::test::EnsureQtApp();
  const fs::path out = orvanta::test::MakeTempDir("out");
  // A child run: export `films` films of 4x5 distinct 128² images and print the peak resident
  // size.
  if (argc > 2 && std::string(argv[1]) == "--rss") {
    const int films = std::atoi(argv[2]);
    const auto files = WriteImages(20 * films, 128);
    const auto objects = Parse(files);
    const long before = PeakMb();
    RenderOurs(objects, 5, 4, films, out / "rss.dcm");
    std::printf("%ld %ld\n", before, PeakMb());
    orvanta::test::ShutdownScratch();
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto files = WriteImages(42);
  const auto objects = Parse(files);
  auto plain = ParsePlain(files);
  std::printf(
      "film render + save, 4200 x 5100, 512² CT images; peer: QPainter + DCMTK windowing and save, same "
      "parsed files, decoded images kept like ours\n");
  struct Layout {
    int rows, cols;
  };
  for (const Layout layout : {Layout{1, 1}, Layout{5, 4}, Layout{6, 7}}) {
    const bench::Comparison c = bench::Compare(
        rounds, [&] { return RenderOurs(objects, layout.rows, layout.cols, 1, out / "ours.dcm"); },
        [&] { return RenderPeer(plain, layout.rows, layout.cols, 1, out / "peer.dcm"); });
    const std::string what =
        "  film " + std::to_string(layout.cols) + "x" + std::to_string(layout.rows) + " (goal <= 1.3)";
    bench::PrintComparison(what.c_str(), "s", c);
  }
  {
    // The turn alone, on a canvas with a picture in it (the 4x5 film's composition stands in).
    QImage canvas(kHeight, kWidth, QImage::Format_RGB32);
    for (int y = 0; y < canvas.height(); ++y) {
      auto* line = reinterpret_cast<uint32_t*>(canvas.scanLine(y));
      for (int x = 0; x < canvas.width(); ++x) line[x] = 0xFF000000u | ((x * 7 + y * 3) & 0xFF) * 0x010101u;
    }
    std::vector<unsigned char> grey(static_cast<size_t>(kWidth) * kHeight);
    const auto* bits = reinterpret_cast<const uint32_t*>(canvas.constBits());
    auto turn = [&] {
      return 1000 * bench::Seconds([&] { film::CanvasToGrey(bits, kWidth, kHeight, true, grey.data()); });
    };
    const bench::Comparison qt = bench::Compare(std::max(rounds, 5), turn, [&] {
      return 1000 * bench::Seconds([&] {
               const QImage turned =
                   canvas.transformed(QTransform().rotate(90)).convertToFormat(QImage::Format_Grayscale8);
               for (int y = 0; y < kHeight; ++y)
                 std::memcpy(grey.data() + static_cast<size_t>(y) * kWidth, turned.constScanLine(y), kWidth);
             });
    });
    const bench::Comparison straight = bench::Compare(std::max(rounds, 5), turn, [&] {
      return 1000 * bench::Seconds([&] { film::CanvasToGrey(bits, kHeight, kWidth, false, grey.data()); });
    });
    std::printf("landscape turn of a 5100 x 4200 canvas into 4200 x 5100 grey bytes\n");
    bench::PrintComparison("  turn vs QImage::transformed(90)+grey", "ms", qt);
    bench::PrintComparison("  turn vs our portrait conversion", "ms", straight);
    const bench::Comparison sides = bench::Compare(
        rounds, [&] { return RenderOurs(objects, 5, 4, 1, out / "landscape.dcm", 2); },
        [&] { return RenderOurs(objects, 5, 4, 1, out / "portrait.dcm", 1); });
    bench::PrintComparison("  4x5 film, landscape vs portrait", "s", sides);
  }
  std::printf("peak resident memory of an all-films export (4x5 films), each in its own process\n");
  for (int films : {1, 5, 13}) {
    int status = -1;
    const std::string answer =
        bench::RunOutput({fs::canonical("/proc/self/exe").string(), "--rss", std::to_string(films)}, &status);
    long before = 0, peak = 0;
    if (status != 0 || std::sscanf(answer.c_str(), "%ld %ld", &before, &peak) != 2)
      std::printf("  %d films: failed\n", films);
    else
      std::printf("  %2d films: peak %ld MB (%ld MB before the export); budget %.0f MB\n", films, peak,
                  before, films * 21.4 + 100 + before);
  }
  orvanta::test::ShutdownScratch();
  return 0;
}
