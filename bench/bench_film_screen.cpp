// The film control on screen, offscreen: a session window of 1600 x 1200 showing 7x6-image films
// in film layouts 1x1 (42 image windows) and 2x2 (168 image windows), over 256² CT images, each
// film showing images of its own.
//   wheel: one wheel step sent to the session window (the next or previous page of films), timed
//          until every window it changed has painted;
//   repaint: every film and image window invalidated, timed until all have painted again.
// The peer, in the same run, is a plain Qt widget of the same size doing the same drawing with
// QPainter: on a page turn it windows the new page's images with DCMTK (from images parsed once,
// as the control's are) into 32-bit pixels it keeps, as the control's images keep their bitmaps,
// and draws each film as the control does: the film's frame and header
// band with the patient and page texts, per cell a black box, the image scaled smoothly to the
// same place and size (its pixels are wider than high, and the widened picture fits the cell whole),
// its four corner texts (the control's own texts, formatted once beforehand, each block laid out
// once and kept, as the control keeps its laid-out blocks), the two orientation
// letters with the control's dark edge around them (eight offset passes, laid out once), the ruler
// and the cell's border, and the page counter; on a repaint it draws all that again.
// The control draws an image of a cell's size in bands of rows, each filled on the painting
// thread (Qt hands a smooth scale of more rows to its thread pool); the repaint is also timed
// against the peer drawing its images in the same bands, which shows what is left besides that,
// and against that drawing done in the control's shape (a widget for each of the control's
// windows, each painting its own part with a painter of its own), beside what the shape alone
// costs that drawing.
// Both paint through the event loop and are timed to its idle point; our wheel steps are Qt
// wheel events on the session window. The steps alternate (ours, the peer's, ours, ...), and
// medians, 95th percentiles, the ratio's range and the machine's load are printed.
// Wall times suffer on a busy machine; the process's processor time per step is shown beside them.
// Usage: bench_film_screen [steps=40] [folder: ours.png and peer.png of 1x1 after the wheel steps]
//                          [banded: only the banded repaint of 1x1]
// For two cores: taskset -c 0,1 bench_film_screen
// Under callgrind the banded repaint of 1x1 is counted alone (bench/film_icache.sh prints each
// side's instructions, instruction-cache misses and mispredicted branches).

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS
#endif

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QStaticText>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "BenchSupport.h"
#include "DicomFixtures.h"
#include "FilmTestUtil.h"
#include "HostFrame.h"
#include "PlainCells.h"
#include "SODcmObject.h"
#include "SOFilmGeometry.h"
#include "SOFilmSessionWindow.h"
#include "SOImageBox.h"
#include "SOImageObject.h"
#include "SOPluginInfo.h"
#include "SOWinQt.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
namespace fx = orvanta::fixtures;
using namespace bench;

namespace {

constexpr int kWidth = 1600, kHeight = 1200, kImageRows = 7, kImageCols = 6, kSize = 256;
// The images' pixel spacing (mm between rows, between columns): pixels 1.6 times as wide as high.
constexpr double kRowSpacing = 0.5, kColumnSpacing = 0.8, kAspect = kColumnSpacing / kRowSpacing;

// Counts the paint events the application delivers.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(object, event);
  }
};

// Runs the event loop until two passes deliver no paint, once a paint came after `start` paints.
void Drain(PaintCounter& counter, int start) {
  for (int idle = 0, guard = 0; guard < 1000; ++guard) {
    const int before = counter.paints;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    if (counter.paints == before && counter.paints > start) {
      if (++idle == 2) return;
    } else {
      idle = 0;
    }
  }
}

// What the peer writes on each image: the control's four corner texts, and the patient line a
// film's header takes from its first image.
struct CornerTexts {
  QString text[4];  // top left, bottom left, top right, bottom right
  QString patient;
};

// The text size the control's image windows take for a cell h pixels high, in pixels.
double CornerTextPixels(double h) {
  const double screen = GetSystemMetrics(SM_CYSCREEN);
  const double d = std::clamp(h / (screen * 0.618) * 34.0, 16.0, 34.0);
  return h / d * 72 / 96;
}

// The control's ruler at a box's right edge: a tick per centimetre over the image's height
// (side pixels show its rows), ten or five of them, and a spine, antialiased.
void DrawRuler(QPainter& p, const QRect& box, double side) {
  const int w = box.width(), h = box.height();
  const double mm = h / side * kSize * kRowSpacing;
  const double perCm = h / mm * 10;
  const int n = static_cast<int>(perCm * 10) <= 2 * h / 3 ? 10 : 5;
  const int mid = box.top() + h / 2, right = box.left() + w;
  const int x0 = right - w / 50, x1 = right - w / 80;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0xFF, 0x64, 0x64), 1));
  for (int i = 0; i <= n; ++i) {
    const int y = static_cast<int>((i - n * 0.5) * perCm + mid);
    p.drawLine(x0, y, x1, y);
  }
  p.setPen(QPen(QColor(0xFF, 0x1F, 0x1F), 1));
  p.drawLine(x1, static_cast<int>(-n * 0.5 * perCm + mid), x1, static_cast<int>(n * 0.5 * perCm + mid));
  p.setRenderHint(QPainter::Antialiasing, false);
}

// The image scaled smoothly into target, in bands of 64 rows, each clipped to its rows.
void DrawBanded(QPainter& p, const QRectF& target, const QImage& image) {
  const QRect area = target.toAlignedRect();
  for (int y = area.top(); y <= area.bottom(); y += 64) {
    p.save();
    p.setClipRect(QRect(area.left(), y, area.width(), 64), Qt::IntersectClip);
    p.drawImage(target, image);
    p.restore();
  }
}

// The peer: films of windowed images and their texts drawn by one plain widget into the
// control's cells.
class PlainFilms : public QWidget {
 public:
  PlainFilms(std::vector<std::unique_ptr<DicomImage>>& images, const std::vector<CornerTexts>& texts,
             int filmRows, int filmCols, int films)
      : images_(images), texts_(texts), filmRows_(filmRows), filmCols_(filmCols), films_(films) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(kWidth, kHeight);
  }
  // Draws each image in bands of rows as the control does, or in one call.
  void SetBanded(bool banded) { banded_ = banded; }
  void ShowPage(int page) {
    page_ = page;
    const int perPage = filmRows_ * filmCols_ * kImageRows * kImageCols;
    frames_.clear();
    windowed_.resize(images_.size());
    for (int k = 0; k < perPage; ++k) {
      const size_t index = (static_cast<size_t>(page) * perPage + k) % images_.size();
      // Windowed once into 32-bit pixels and kept, as the control's images keep their bitmaps.
      if (windowed_[index].isNull()) {
        DicomImage& image = *images_[index];
        image.setWindow(40, 400);
        const auto* pixels = static_cast<const uchar*>(image.getOutputData(8));
        if (pixels)
          windowed_[index] = QImage(pixels, kSize, kSize, kSize, QImage::Format_Grayscale8)
                                 .convertToFormat(QImage::Format_RGB32);
      }
      frames_.push_back(&windowed_[index]);
    }
    laidFilms_ = LayFilms();
    update();
  }

  // The page's films: each film's frame, its header band and its cells, the index of its first
  // image and of the film.
  struct Film {
    QRect frame, header;
    std::vector<QRect> cells;
    size_t first;
    int index;
  };
  // As laid out for the page shown, once a page, not at every paint.
  const std::vector<Film>& Films() const { return laidFilms_; }
  std::vector<Film> LayFilms() const {
    std::vector<Film> films;
    const RECT client{0, 0, width(), height()};
    size_t next = 0;
    for (int fi = 0; fi < filmRows_; ++fi)
      for (int fj = 0; fj < filmCols_; ++fj) {
        Film f;
        f.index = page_ * filmRows_ * filmCols_ + fi * filmCols_ + fj;
        const RECT film = film::FilmWindowRect(client, filmRows_, filmCols_, fi, fj, 14, 17, 1);
        f.frame = QRect(film.left, film.top, film.right - film.left, film.bottom - film.top);
        const QRect inner = f.frame.adjusted(2, 2, -2, -2);
        const int band = static_cast<int>(0.02 * inner.height());
        f.header = QRect(inner.left(), inner.top(), inner.width(), band);
        const QRect area(inner.left(), inner.top() + band, inner.width(), inner.height() - band);
        for (int i = 0; i < kImageRows; ++i)
          for (int j = 0; j < kImageCols; ++j)
            f.cells.emplace_back(area.left() + j * area.width() / kImageCols,
                                 area.top() + i * area.height() / kImageRows, area.width() / kImageCols,
                                 area.height() / kImageRows);
        f.first = next;
        next += f.cells.size();
        films.push_back(std::move(f));
      }
    return films;
  }
  void DrawBackground(QPainter& p) const { p.fillRect(rect(), QColor(0x93, 0x93, 0x93)); }
  void DrawFrame(QPainter& p, const Film& f) const {
    p.fillRect(f.frame, f.index == page_ * filmRows_ * filmCols_ ? QColor(0x16, 0xD9, 0xD6)
                                                                 : QColor(0x93, 0x93, 0x93));
  }
  // The header band: patient text near, page text far.
  void DrawHeader(QPainter& p, const Film& f) const {
    p.fillRect(f.header, Qt::black);
    QFont headerFont(QStringLiteral("Noto Sans CJK SC"));
    headerFont.setPixelSize(std::max(1, f.header.height() * 72 / 96));
    p.setFont(headerFont);
    p.setPen(QColor(0xEF, 0xEF, 0xEF));
    const int perPage = filmRows_ * filmCols_ * kImageRows * kImageCols;
    const CornerTexts& first = texts_[(static_cast<size_t>(page_) * perPage + f.first) % texts_.size()];
    p.drawText(f.header, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, first.patient);
    p.drawText(f.header, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Page: %1/%2").arg(f.index + 1).arg(films_));
  }
  // Image k of the page in its cell, on a painter that scales images smoothly.
  void DrawCell(QPainter& p, const QRect& cell, size_t k) {
    const int perPage = filmRows_ * filmCols_ * kImageRows * kImageCols;
    const QImage& image = *frames_[k % frames_.size()];
    const CornerTexts& texts = texts_[(static_cast<size_t>(page_) * perPage + k) % texts_.size()];
    p.fillRect(cell, Qt::black);
    const QRect box = cell.adjusted(1, 1, -1, -1);
    // The image as drawn (its columns widened by the pixels' aspect) fits the box whole,
    // centred, as the control fits it.
    double wide = box.width(), side = box.height();
    if (kAspect >= wide / side)
      side = std::trunc(wide / kAspect);
    else
      wide = std::trunc(side * kAspect);
    const QRectF target(box.left() + (box.width() - wide) / 2, box.top() + (box.height() - side) / 2, wide,
                        side);
    if (banded_)
      DrawBanded(p, target, image);
    else
      p.drawImage(target, image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    const double px = CornerTextPixels(cell.height());
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    p.setFont(font);
    p.setPen(QColor(0xAA, 0xAA, 0xAA));
    const int pad = std::max(2, static_cast<int>(px * 0.3));
    const QRect text = box.adjusted(pad, pad, -pad, -pad);
    p.save();
    p.setClipRect(box);
    // Each corner block laid out once and kept, as the control keeps its laid-out blocks.
    for (int c = 0; c < 4; ++c) {
      const QString& t = texts.text[c];
      if (t.isEmpty()) continue;
      const bool right = c >= 2, bottom = c % 2 == 1;
      QStaticText& block = laid_[{t, c, text.width()}];
      if (block.text().isEmpty()) {
        block.setTextFormat(Qt::PlainText);
        block.setTextOption(QTextOption(right ? Qt::AlignRight : Qt::AlignLeft));
        block.setTextWidth(text.width());
        block.setText(QString(t).replace(QLatin1Char('\n'), QChar::LineSeparator));
      }
      p.drawStaticText(QPointF(text.left(), bottom ? text.bottom() + 1 - block.size().height() : text.top()),
                       block);
    }
    // The orientation letters with their dark edge, laid out once per text size.
    if (letters_[0].text().isEmpty() || letterFont_ != font) {
      letterFont_ = font;
      letters_[0] = QStaticText(QStringLiteral("R"));
      letters_[1] = QStaticText(QStringLiteral("P"));
      for (QStaticText& letter : letters_) letter.prepare(QTransform(), font);
    }
    const QColor light(0xFF, 0xEC, 0x8B);
    DrawEdged(p, QPointF(box.left(), box.center().y() - letters_[0].size().height() / 2), letters_[0], light);
    DrawEdged(p,
              QPointF(box.center().x() - letters_[1].size().width() / 2,
                      box.bottom() + 1 - letters_[1].size().height()),
              letters_[1], light);
    DrawRuler(p, box, side);
    p.restore();
    p.setPen(QColor(0x50, 0x50, 0x50));
    p.drawRect(cell.adjusted(0, 0, -1, -1));
  }
  void DrawCounter(QPainter& p) const {
    QFont counterFont(QStringLiteral("Noto Sans CJK SC"));
    counterFont.setPixelSize(16);
    p.setFont(counterFont);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, width() - 10, height()), Qt::AlignRight | Qt::AlignBottom,
               QStringLiteral("%1/%2").arg(page_ * filmRows_ * filmCols_ + 1).arg(films_));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    DrawBackground(p);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (const Film& f : Films()) {
      DrawFrame(p, f);
      DrawHeader(p, f);
      for (size_t k = 0; k < f.cells.size(); ++k) DrawCell(p, f.cells[k], f.first + k);
    }
    DrawCounter(p);
  }

 private:
  std::vector<std::unique_ptr<DicomImage>>& images_;
  const std::vector<CornerTexts>& texts_;
  int filmRows_, filmCols_, films_;
  int page_ = 0;
  bool banded_ = false;
  std::vector<QImage> windowed_;       // per image, once shown
  std::vector<const QImage*> frames_;  // the page's
  std::vector<Film> laidFilms_;        // the page's
  std::array<QStaticText, 2> letters_;  // left, bottom
  QFont letterFont_;
  std::map<std::tuple<QString, int, int>, QStaticText> laid_;  // by text, corner and line width
};

// The peer in the control's shape: a widget for the session, one per film, one per film header
// and one per image cell, each painting its own part with a painter of its own as the control's
// windows do, what each draws being the plain peer's to the pixel.
class ShapedFilms : public QWidget {
 public:
  explicit ShapedFilms(PlainFilms& plain) : plain_(plain) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(plain.size());
    for (const PlainFilms::Film& f : plain.Films()) {
      auto* film = new Part(this, f.frame, QPoint(), [this, f](QPainter& p) { plain_.DrawFrame(p, f); });
      parts_.push_back(film);
      parts_.push_back(
          new Part(film, f.header, f.frame.topLeft(), [this, f](QPainter& p) { plain_.DrawHeader(p, f); }));
      for (size_t k = 0; k < f.cells.size(); ++k)
        parts_.push_back(new Part(film, f.cells[k], f.frame.topLeft(), [this, f, k](QPainter& p) {
          plain_.DrawCell(p, f.cells[k], f.first + k);
        }));
    }
  }
  // Invalidates every widget, as the control's repaint invalidates every window.
  void UpdateAll() {
    update();
    for (QWidget* part : parts_) part->update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    plain_.DrawBackground(p);
    plain_.DrawCounter(p);
  }

 private:
  // A widget over `place` (in the session's pixels) drawing its part there; `parentAt` is where
  // its parent lies.
  class Part : public QWidget {
   public:
    Part(QWidget* parent, const QRect& place, const QPoint& parentAt, std::function<void(QPainter&)> draw)
        : QWidget(parent), at_(place.topLeft()), draw_(std::move(draw)) {
      setAttribute(Qt::WA_OpaquePaintEvent);
      setGeometry(place.translated(-parentAt));
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.translate(-at_);
      draw_(p);
    }

   private:
    QPoint at_;
    std::function<void(QPainter&)> draw_;
  };
  PlainFilms& plain_;
  std::vector<QWidget*> parts_;
};

// Runs body, then the event loop to its idle point; answers the wall time in ms and adds the
// process's processor time to cpu.
double Step(PaintCounter& counter, std::vector<double>& cpu, const std::function<void()>& body) {
  const int start = counter.paints;
  return bench::WallAndCpuMs(
      [&] {
        body();
        Drain(counter, start);
      },
      cpu);
}

// A real wheel step on a window, as the platform delivers one: a Qt wheel event to its widget.
void Wheel(HWND hwnd, bool down) {
  QWidget* widget = SOWin::WidgetOf(hwnd);
  const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(widget, &wheel);
}

// A plain widget that fills what it is asked to paint; mirrored over a window tree, every widget
// of it stands for one window of the control, drawn with the least a window can draw.
class Fill : public QWidget {
 public:
  explicit Fill(QWidget* parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent* e) override { QPainter(this).fillRect(e->rect(), Qt::black); }
};

// Gives `to` a Fill child at the place and size of each child widget of `from`, at every depth.
void MirrorTree(const QWidget& from, QWidget& to, std::vector<QWidget*>& all) {
  for (QWidget* child : from.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isVisible()) continue;
    auto* copy = new Fill(&to);
    copy->setGeometry(child->geometry());
    all.push_back(copy);
    MirrorTree(*child, *copy, all);
  }
}

// The frame budget at 60 Hz.
constexpr double kFrameMs = 1000.0 / 60;

void Print(const char* what, const Comparison& c, const std::vector<double>& oursCpu,
           const std::vector<double>& peerCpu) {
  PrintStepTimes(what, c);
  std::printf("      processor per step p50: ours %.2f ms, peer %.2f ms\n", Percentile(oursCpu, 0.5),
              Percentile(peerCpu, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::InitScratch();
  orvanta::test::EnsureQtApp();
  const int steps = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40;
  const std::string pngDir = argc > 2 ? argv[2] : "";
  const bool bandedOnly = argc > 3 && std::string(argv[3]) == "banded";
  PaintCounter counter;
  qApp->installEventFilter(&counter);

  // Two pages of 2x2 films: 336 images.
  fx::CtSeriesOptions options;
  options.slices = 2 * 4 * kImageRows * kImageCols;
  options.rows = options.columns = kSize;
  options.shuffleInstanceNumbers = false;
  options.rowSpacing = kRowSpacing;
  options.columnSpacing = kColumnSpacing;
  const auto files = fx::WriteCtSeries(orvanta::test::MakeTempDir("screen"), options).files;
  std::vector<std::unique_ptr<SODcmObject>> objects;
  std::vector<std::unique_ptr<DicomImage>> peerImages;
  for (const auto& file : files) {
    objects.push_back(std::make_unique<SODcmObject>());
    objects.back()->ParseDcmFile(file.c_str(), true);
    peerImages.push_back(std::make_unique<DicomImage>(file.c_str()));
  }
  std::printf(
      "film control on screen, %dx%d session window, %dx%d-image films of %d² CT images, %d steps each\n",
      kWidth, kHeight, kImageCols, kImageRows, kSize, steps);

  for (const std::pair<int, int>& layout : {std::pair{1, 1}, std::pair{2, 2}}) {
    // Plain names: the lambdas below capture them.
    const int filmRows = layout.first, filmCols = layout.second;
    if (bandedOnly && filmRows != 1) break;
    HostFrame frame(kWidth, kHeight);
    SOFilmSessionWindow window;
    window.Create(frame.GetWindow(), 0, 0, kWidth, kHeight);
    SOFilmSession& session = window.GetSession();
    // As the film control shows them: with the header.
    session.SetHeaderVisible(true);
    session.SetImageLayout(kImageRows, kImageCols, true);
    const int films = 2 * filmRows * filmCols;  // two pages
    for (int i = 0; i < films * kImageRows * kImageCols; ++i)
      session.AddImage(objects[i % objects.size()].get());
    window.SetFilmLayout(filmRows, filmCols);
    Drain(counter, counter.paints);

    // The peer writes the texts the control's cells show, taken from the control once.
    std::vector<CornerTexts> texts;
    for (int k = 0; k < session.GetImageBoxCount(); ++k) {
      auto* cell = static_cast<SOImageBox*>(session.GetImageBox(k));
      CornerTexts t;
      for (int c = 0; c < 4; ++c)
        t.text[c] =
            QString::fromStdWString(
                SOPluginInfo::FormatCornerText(c, cell->GetImageObject(), cell->GetImageObjectIndex(), false))
                .replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
      for (unsigned long tag : {0x00100010UL, 0x00100020UL, 0x00100040UL, 0x00101010UL}) {
        std::wstring value;
        if (!cell->GetImageObject()->GetDcmObject()->GetAttributeValue(tag, value) || value.empty()) continue;
        if (!t.patient.isEmpty()) t.patient += QStringLiteral("  ");
        t.patient += QString::fromStdWString(value);
      }
      texts.push_back(t);
    }
    QWidget plainTop;
    plainTop.setGeometry(0, 0, kWidth, kHeight);
    PlainFilms plain(peerImages, texts, filmRows, filmCols, films);
    plain.setParent(&plainTop);
    plainTop.show();
    plain.ShowPage(0);
    Drain(counter, counter.paints);

    int windows = 0;
    for (int f = 0; f < window.GetFilmBoxWindowCount(); ++f)
      windows += window.GetFilmBoxWindow(f)->GetImageWindowCount();
    std::printf("film layout %dx%d: %d image windows\n", filmCols, filmRows, windows);

    // Down to the second page, up to the first, and so on; each side turns its own pages, so
    // both show the same page in a round.
    int oursPage = 0, peerPage = 0;
    std::vector<double> oursCpu, peerCpu;
    const Comparison wheel = Compare(
        bandedOnly ? 2 : steps,
        [&] {
          oursPage = 1 - oursPage;
          return Step(counter, oursCpu, [&] {
            Wheel(window.GetWindow(), oursPage == 1);
            SOWin::PumpUntil(
                [&] { return session.GetCurrentFilmBoxIndex() == oursPage * filmRows * filmCols; }, 5000);
          });
        },
        [&] {
          peerPage = 1 - peerPage;
          return Step(counter, peerCpu, [&] { plain.ShowPage(peerPage); });
        });
    Print("wheel", wheel, oursCpu, peerCpu);
    if (!pngDir.empty() && filmRows == 1) {
      // Both on the second page, for a look at what each draws.
      SOWin::SaveWindowImage(window.GetWindow(), pngDir + "/ours.png");
      plain.grab().save(QString::fromStdString(pngDir + "/peer.png"));
    }
    oursCpu.clear();
    peerCpu.clear();
    const Comparison repaint = Compare(
        bandedOnly ? 2 : steps,
        [&] { return Step(counter, oursCpu, [&] { film_test::InvalidateFilms(window); }); },
        [&] { return Step(counter, peerCpu, [&] { plain.update(); }); });
    Print("repaint", repaint, oursCpu, peerCpu);
    oursCpu.clear();
    peerCpu.clear();
    plain.SetBanded(true);
    Drain(counter, counter.paints);
    if (filmRows == 1) CALLGRIND_ZERO_STATS;
    const Comparison banded = Compare(
        steps, [&] { return Step(counter, oursCpu, [&] { film_test::InvalidateFilms(window); }); },
        [&] { return Step(counter, peerCpu, [&] { plain.update(); }); });
    if (filmRows == 1) CALLGRIND_DUMP_STATS;
    std::printf("  repaint again, the peer drawing its images in bands of rows as ours does:\n");
    Print("banded", banded, oursCpu, peerCpu);
    // The same drawing in the control's shape, against ours and against the plain peer.
    {
      QWidget shapedTop;
      shapedTop.setGeometry(0, 0, kWidth, kHeight);
      auto* shaped = new ShapedFilms(plain);
      shaped->setParent(&shapedTop);
      shapedTop.show();
      Drain(counter, counter.paints);
      oursCpu.clear();
      std::vector<double> shapedCpu, plainCpu;
      const Comparison inShape = Compare(
          steps, [&] { return Step(counter, oursCpu, [&] { film_test::InvalidateFilms(window); }); },
          [&] { return Step(counter, shapedCpu, [&] { shaped->UpdateAll(); }); });
      std::printf(
          "  repaint again, the peer in the control's shape: %zu widgets where the control has its windows, "
          "each painting its part (images in bands):\n",
          static_cast<size_t>(shaped->findChildren<QWidget*>().size()) + 1);
      Print("shaped", inShape, oursCpu, shapedCpu);
      shapedCpu.clear();
      const Comparison shapeCost = Compare(
          steps, [&] { return Step(counter, shapedCpu, [&] { shaped->UpdateAll(); }); },
          [&] { return Step(counter, plainCpu, [&] { plain.update(); }); });
      std::printf("    the shape's own cost, the same drawing in it against one widget drawing all:\n");
      Print("shape", shapeCost, shapedCpu, plainCpu);
    }
    plain.SetBanded(false);
    // What the control's shape costs whatever it draws: a widget per window, each painted
    // alone, against one widget of the whole size, both only filling themselves.
    {
      QWidget shapeTop;
      shapeTop.setGeometry(0, 0, kWidth, kHeight);
      auto* shape = new Fill(&shapeTop);
      shape->setGeometry(0, 0, kWidth, kHeight);
      std::vector<QWidget*> all{shape};
      MirrorTree(*SOWin::WidgetOf(window.GetWindow()), *shape, all);
      QWidget oneTop;
      oneTop.setGeometry(0, 0, kWidth, kHeight);
      auto* one = new Fill(&oneTop);
      one->setGeometry(0, 0, kWidth, kHeight);
      shapeTop.show();
      oneTop.show();
      Drain(counter, counter.paints);
      std::vector<double> treeCpu, oneCpu;
      const Comparison shapeCost = Compare(
          bandedOnly ? 2 : steps,
          [&] {
            return Step(counter, treeCpu, [&] {
              for (QWidget* w : all) w->update();
            });
          },
          [&] { return Step(counter, oneCpu, [&] { one->update(); }); });
      const double extra = shapeCost.OursMedian() - shapeCost.PeerMedian();
      std::printf(
          "  repaint floor: %zu plain widgets where the control has its windows, each filling itself, "
          "p50 %.2f ms; one widget filling the whole, p50 %.2f ms: the windows cost %.2f ms a repaint\n"
          "    ours less that cost against the peer: %.2f; against the peer drawing in bands: %.2f\n",
          all.size(), shapeCost.OursMedian(), shapeCost.PeerMedian(), extra,
          (repaint.OursMedian() - extra) / repaint.PeerMedian(),
          (banded.OursMedian() - extra) / banded.PeerMedian());
    }
    const double floor = Percentile(wheel.peer, 0.95);
    const double goal = std::max(kFrameMs, floor);
    std::printf(
        "    goal: wheel p95 under the %.1f ms frame, or the peer's p95 (%.2f ms) where that is above: %.2f "
        "ms"
        " -> ours %.2f ms, %s\n",
        kFrameMs, floor, goal, Percentile(wheel.ours, 0.95),
        Percentile(wheel.ours, 0.95) <= goal ? "met" : "not met");
  }
  orvanta::test::ShutdownScratch();
  return 0;
}
