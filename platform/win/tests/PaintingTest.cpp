// Painting: a fixed GDI+ scene checked by pixel probes, GDI memory bitmaps and DIB layouts,
// windows drawn into PNG files, image encoders and the clipboard.

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SOGdiPlus.h"
#include "SOWinQt.h"
#include "WinTestUtil.h"

using namespace Gdiplus;
using namespace wintest;

namespace {

struct Rgb {
  int r, g, b;
};

// Nearest pixel within +-1 px whose colour is within tol of want.
bool Near(const QImage& img, int x, int y, Rgb want, int tol = 24) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      if (!img.valid(x + dx, y + dy)) continue;
      const QRgb c = img.pixel(x + dx, y + dy);
      if (std::abs(qRed(c) - want.r) <= tol && std::abs(qGreen(c) - want.g) <= tol &&
          std::abs(qBlue(c) - want.b) <= tol)
        return true;
    }
  return false;
}

bool Exactly(const QImage& img, int x, int y, Rgb want, int tol = 8) {
  const QRgb c = img.pixel(x, y);
  return std::abs(qRed(c) - want.r) <= tol && std::abs(qGreen(c) - want.g) <= tol &&
         std::abs(qBlue(c) - want.b) <= tol;
}

// Where two pictures of one size differ, row by row as QImage::pixel answers them (RGB32 read
// as opaque): how many pixels and the first of them, to say once what a failed check saw.
struct Difference {
  int count = 0;  // -1 when the sizes differ
  int x = -1, y = -1;
  QRgb want = 0, got = 0;
};

Difference Compare(const QImage& want, const QImage& got) {
  if (want.size() != got.size()) return {-1};
  auto rows = [](const QImage& img) {
    const QImage::Format f = img.format();
    return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied
               ? img
               : img.convertToFormat(QImage::Format_ARGB32);
  };
  const QImage a = rows(want), b = rows(got);
  const QRgb aOpaque = a.format() == QImage::Format_RGB32 ? 0xFF000000u : 0;
  const QRgb bOpaque = b.format() == QImage::Format_RGB32 ? 0xFF000000u : 0;
  Difference d;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const QRgb va = ra[x] | aOpaque, vb = rb[x] | bOpaque;
      if (va != vb && d.count++ == 0) {
        d.x = x;
        d.y = y;
        d.want = va;
        d.got = vb;
      }
    }
  }
  return d;
}

std::ostream& operator<<(std::ostream& out, const Difference& d) {
  if (d.count < 0) return out << "the sizes differ";
  if (d.count == 0) return out << "no pixel differs";
  return out << d.count << " pixels differ, first at " << d.x << "," << d.y << ": want " << std::hex << d.want
             << ", got " << d.got << std::dec;
}

// A DIB's bits as an RGB32 picture, for Compare.
QImage Picture(const uint32_t* bits, int w, int h) {
  return QImage(reinterpret_cast<const uchar*>(bits), w, h, w * 4, QImage::Format_RGB32);
}

// A top-down 32-bit DIB selected into a memory DC, to draw on and read back.
struct DibCanvas {
  DibCanvas(int w, int h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biBitCount = 32;
    mem = CreateCompatibleDC(nullptr);
    dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    old = SelectObject(mem, dib);
  }
  ~DibCanvas() {
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
  }
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  uint32_t* bits = nullptr;
  HDC mem = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ old = nullptr;
};

const CLSID* EncoderFor(const wchar_t* mime) {
  static std::vector<ImageCodecInfo> list;
  UINT n = 0, size = 0;
  GetImageEncodersSize(&n, &size);
  list.resize(n);
  GetImageEncoders(n, size, list.data());
  for (auto& e : list)
    if (std::wcscmp(e.MimeType, mime) == 0) return &e.Clsid;
  return nullptr;
}

QImage Saved(Bitmap& bmp, const std::filesystem::path& path) {
  EXPECT_EQ(bmp.Save(path.wstring().c_str(), EncoderFor(L"image/png")), Ok);
  return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
}

// One paint of a shown window: `paint` draws on its DC between BeginPaint and EndPaint; answers
// the window's picture as the paint left it.
QImage PaintedInWindow(HWND window, const std::function<void(HDC)>& paint) {
  QImage picture;
  Rec().handler = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& result) {
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    paint(dc);
    picture = static_cast<QImage*>(SOWin::PaintDeviceOf(dc))->copy();
    EndPaint(hwnd, &ps);
    result = 0;
    return true;
  };
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  Rec().handler = nullptr;
  return picture;
}

class Painting : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::test::EnsureQtApp();
    ULONG_PTR t = 0;
    GdiplusStartupInput in;
    ASSERT_EQ(GdiplusStartup(&t, &in, nullptr), Ok);
    token = t;
    dir = orvanta::test::MakeTempDir("paint");
  }
  void TearDown() override { GdiplusShutdown(token); }
  ULONG_PTR token = 0;
  std::filesystem::path dir;
};

TEST_F(Painting, FixedSceneMatchesItsProbes) {
  Bitmap canvas(200, 200, PixelFormat32bppARGB);
  Graphics g(&canvas);
  ASSERT_EQ(g.GetLastStatus(), Ok);
  g.Clear(Color(255, 255, 255, 255));

  // Dashed frame: GDI+ dashes are 3 on, 1 off, in pen widths.
  Pen dashed(Color(255, 255, 0, 0), 1);
  dashed.SetDashStyle(DashStyleDash);
  g.DrawRectangle(&dashed, 10, 10, 180, 180);

  // An 8-bit palette image (left half index 1, right half index 2) turned by the world
  // transform: rotate first (prepended), then move.
  Bitmap indexed(20, 10, PixelFormat8bppIndexed);
  std::vector<BYTE> pal(sizeof(ColorPalette) + 255 * sizeof(ARGB));
  auto* palette = reinterpret_cast<ColorPalette*>(pal.data());
  palette->Count = 256;
  for (UINT i = 0; i < 256; ++i) palette->Entries[i] = Color::MakeARGB(255, 0, 0, 0);
  palette->Entries[1] = Color::MakeARGB(255, 0, 0, 255);
  palette->Entries[2] = Color::MakeARGB(255, 0, 160, 0);
  indexed.SetPalette(palette);
  BitmapData data;
  Rect all(0, 0, 20, 10);
  ASSERT_EQ(indexed.LockBits(&all, ImageLockModeWrite, PixelFormat8bppIndexed, &data), Ok);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) static_cast<BYTE*>(data.Scan0)[y * data.Stride + x] = x < 10 ? 1 : 2;
  indexed.UnlockBits(&data);
  g.SetInterpolationMode(InterpolationModeNearestNeighbor);
  g.TranslateTransform(100, 60);
  g.RotateTransform(90);
  g.DrawImage(&indexed, 0, 0);
  g.ResetTransform();

  // Three-point DrawImage: a yellow square sheared into a parallelogram.
  Bitmap yellow(10, 10, PixelFormat24bppRGB);
  {
    Graphics gy(&yellow);
    gy.Clear(Color(255, 255, 255, 0));
  }
  const Point plg[3] = {Point(120, 120), Point(160, 120), Point(130, 150)};
  g.DrawImage(&yellow, plg, 3);

  // Colour key: the black surround disappears, the red centre stays.
  Bitmap keyed(10, 10, PixelFormat32bppARGB);
  {
    Graphics gk(&keyed);
    gk.Clear(Color(255, 0, 0, 0));
    SolidBrush red(Color(255, 255, 0, 0));
    gk.FillRectangle(&red, 3, 3, 4, 4);
  }
  ImageAttributes attrs;
  attrs.SetColorKey(Color(0, 0, 0, 0), Color(255, 0, 0, 0));
  attrs.SetWrapMode(WrapModeTileFlipXY);
  g.DrawImage(&keyed, Rect(20, 150, 20, 20), 0, 0, 10, 10, UnitPixel, &attrs);

  // Alpha text and a pixel-exact fill.
  SolidBrush halfBlue(Color(128, 0, 0, 255));
  Font font(L"Microsoft YaHei", 16, FontStyleBold, UnitPixel);
  g.DrawString(L"Orvanta\n\rtext", -1, &font, RectF(20, 20, 70, 50), nullptr, &halfBlue);
  SolidBrush green(Color(255, 0, 128, 0));
  g.FillRectangle(&green, 50, 150, 10, 10);

  // An anti-aliased line sits on its pixel row by default and straddles two rows with
  // PixelOffsetModeHalf.
  g.SetSmoothingMode(SmoothingModeAntiAlias);
  Pen black(Color(255, 0, 0, 0), 1);
  g.DrawLine(&black, 110.f, 30.f, 180.f, 30.f);
  g.SetPixelOffsetMode(PixelOffsetModeHalf);
  g.DrawLine(&black, 110.f, 40.f, 180.f, 40.f);

  const QImage img = Saved(canvas, dir / "scene.png");
  ASSERT_FALSE(img.isNull());
  const Rgb red{255, 0, 0}, white{255, 255, 255}, blue{0, 0, 255}, dgreen{0, 160, 0}, yel{255, 255, 0},
      green128{0, 128, 0};
  struct Probe {
    int x, y;
    Rgb want;
    bool exact;
  };
  const Probe probes[] = {
      // dashes along the top edge: 3 on, 1 off from the corner
      {10, 10, red, true},
      {11, 10, red, true},
      {12, 10, red, true},
      {13, 10, white, true},
      {14, 10, red, true},
      // the frame covers x..x+w
      {190, 100, red, false},
      {100, 190, red, false},
      {191, 100, white, true},
      {9, 100, white, true},
      // rotated palette image: x in [90,100), y in [60,80)
      {95, 64, blue, false},
      {95, 75, dgreen, false},
      {85, 65, white, true},
      {104, 65, white, true},
      {95, 84, white, true},
      // parallelogram
      {145, 135, yel, false},
      {128, 122, yel, false},
      {121, 148, white, true},
      {165, 122, white, true},
      // colour key
      {21, 151, white, true},
      {38, 168, white, true},
      {30, 160, red, false},
      // exact fill: 50..59 covered, 60 not
      {50, 150, green128, true},
      {59, 159, green128, true},
      {60, 155, white, true},
      {55, 160, white, true},
      {49, 155, white, true},
      // lines
      {140, 30, {0, 0, 0}, true},
      {140, 29, white, true},
      {140, 31, white, true},
  };
  for (const Probe& p : probes) {
    const bool ok = p.exact ? Exactly(img, p.x, p.y, p.want) : Near(img, p.x, p.y, p.want);
    EXPECT_TRUE(ok) << "probe " << p.x << "," << p.y << " is " << std::hex << img.pixel(p.x, p.y);
  }
  // The half-offset line spreads over rows 39 and 40 as mid grey.
  EXPECT_FALSE(Exactly(img, 140, 39, white, 20));
  EXPECT_FALSE(Exactly(img, 140, 40, {0, 0, 0}, 20));
  // The text shows, blended: nothing in its box is pure blue.
  int inked = 0, pure = 0;
  for (int y = 20; y < 70; ++y)
    for (int x = 20; x < 90; ++x) {
      inked += !Exactly(img, x, y, white, 4);
      pure += Exactly(img, x, y, blue, 4);
    }
  EXPECT_GT(inked, 50);
  EXPECT_EQ(pure, 0);
}

// Text is drawn from lines laid out at earlier paints; every block must come out as Qt's own
// drawText draws it, also when only some of its lines are new and when drawn again.
TEST_F(Painting, KeptTextLayoutsDrawAsQtDrawsText) {
  struct Case {
    const wchar_t* text;
    RectF box;
    StringAlignment h, v;
    bool noWrap;
  };
  const Case cases[] = {
      {L"ZHANG SAN\n\r1234567\n\r19700101 M\n\rIm: 12\n\rSe: 3", RectF(4, 4, 240, 150), StringAlignmentNear,
       StringAlignmentNear, false},
      {L"\x4e2d\x6587\x533b\x9662 ACME\n\rCT HEAD", RectF(4, 4, 240, 150), StringAlignmentFar,
       StringAlignmentNear, false},
      {L"WL: 40 WW: 400", RectF(4, 4, 240, 150), StringAlignmentNear, StringAlignmentFar, false},
      {L"X: 3 Y: 7 Val: -1000\n\rWL: 41 WW: 399", RectF(4, 4, 240, 150), StringAlignmentNear,
       StringAlignmentFar, false},
      {L"120KV  200mA ", RectF(4, 4, 240, 150), StringAlignmentFar, StringAlignmentFar, false},
      {L"centred\n\rtwo lines", RectF(10, 10, 200, 100), StringAlignmentCenter, StringAlignmentCenter, false},
      // Wrapped in a narrow box, and lines past the box's height.
      {L"a long line that wraps at words\n\rnext", RectF(3, 5, 70, 150), StringAlignmentFar,
       StringAlignmentNear, false},
      {L"one\n\rtwo\n\rthree\n\rfour\n\rfive\n\rsix\n\rseven", RectF(3, 3, 120, 50), StringAlignmentNear,
       StringAlignmentFar, false},
      // The same texts in boxes of another height and width: laid out apart.
      {L"one\n\rtwo\n\rthree\n\rfour\n\rfive\n\rsix\n\rseven", RectF(3, 3, 120, 150), StringAlignmentNear,
       StringAlignmentFar, false},
      {L"a long line that wraps at words\n\rnext", RectF(3, 5, 120, 150), StringAlignmentFar,
       StringAlignmentNear, false},
      // Clipped to its share of an edge, one line per line.
      {L"a block too wide for its box\n\rsecond", RectF(6, 6, 60, 150), StringAlignmentFar,
       StringAlignmentFar, true},
      // Tab stops, which only the painter's own layout keeps.
      {L"Name:\tZHANG\n\rID:\t1234567", RectF(4, 4, 240, 150), StringAlignmentFar, StringAlignmentNear,
       false},
  };
  // A face the stand-in takes as named, so that Qt's reference uses the same one.
  QString face = QStringLiteral("Sans Serif");
  for (const char* f : {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "DejaVu Sans"})
    if (QFontDatabase::hasFamily(QString::fromLatin1(f))) {
      face = QString::fromLatin1(f);
      break;
    }
  Font font(face.toStdWString().c_str(), 15, FontStyleRegular, UnitPixel);
  QFont qtFont(face);
  qtFont.setPixelSize(15);
  const Color ink(255, 255, 236, 139);
  // The second round finds every line laid out already; the third draws on another thread with
  // the same font, which lays out its own.
  for (int round = 0; round < 3; ++round) {
    auto draw = [&] {
      for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromWCharArray(c.text).toStdString() + (round == 1   ? " (kept)"
                                                                      : round == 2 ? " (another thread)"
                                                                                   : ""));
        Bitmap ours(250, 160, PixelFormat32bppRGB);
        {
          Graphics g(&ours);
          SolidBrush black(Color(255, 0, 0, 0)), brush(ink);
          g.FillRectangle(&black, 0, 0, 250, 160);
          g.SetTextRenderingHint(TextRenderingHintClearTypeGridFit);
          StringFormat format;
          format.SetAlignment(c.h);
          format.SetLineAlignment(c.v);
          if (c.noWrap) format.SetFormatFlags(StringFormatFlagsNoWrap);
          ASSERT_EQ(g.DrawString(c.text, -1, &font, c.box, &format, &brush), Ok);
        }
        QImage qt(250, 160, QImage::Format_RGB32);
        qt.fill(Qt::black);
        {
          QPainter p(&qt);
          p.setRenderHint(QPainter::TextAntialiasing);
          const QRectF box(c.box.X, c.box.Y, c.box.Width, c.box.Height);
          p.setClipRect(box);
          p.setFont(qtFont);
          p.setPen(QColor(255, 236, 139));
          const int h = c.h == StringAlignmentNear  ? Qt::AlignLeft
                        : c.h == StringAlignmentFar ? Qt::AlignRight
                                                    : Qt::AlignHCenter;
          const int v = c.v == StringAlignmentNear  ? Qt::AlignTop
                        : c.v == StringAlignmentFar ? Qt::AlignBottom
                                                    : Qt::AlignVCenter;
          p.drawText(box, h | v | (c.noWrap ? 0 : Qt::TextWordWrap),
                     QString::fromWCharArray(c.text).replace(QLatin1String("\n\r"), QLatin1String("\n")));
        }
        BitmapData d;
        ASSERT_EQ(ours.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppRGB, &d), Ok);
        const QImage drawn(static_cast<const uchar*>(d.Scan0), 250, 160, d.Stride, QImage::Format_RGB32);
        int differ = 0, inked = 0;
        for (int y = 0; y < 160; ++y)
          for (int x = 0; x < 250; ++x) {
            differ += drawn.pixel(x, y) != qt.pixel(x, y);
            inked += qt.pixel(x, y) != qRgb(0, 0, 0);
          }
        ours.UnlockBits(&d);
        EXPECT_EQ(differ, 0);
        EXPECT_GT(inked, 100);
      }
    };
    if (round < 2)
      draw();
    else
      std::thread(draw).join();
  }
}

TEST_F(Painting, MatrixOrderAndRegions) {
  Matrix prepend;
  prepend.Translate(10, 0);
  prepend.Scale(2, 2);  // applied before the translation
  PointF p(1, 1);
  prepend.TransformPoints(&p);
  EXPECT_FLOAT_EQ(p.X, 12);
  EXPECT_FLOAT_EQ(p.Y, 2);
  Matrix append;
  append.Translate(10, 0);
  append.Scale(2, 2, MatrixOrderAppend);
  PointF q(1, 1);
  append.TransformPoints(&q);
  EXPECT_FLOAT_EQ(q.X, 22);
  EXPECT_FLOAT_EQ(q.Y, 2);
  EXPECT_EQ(append.Invert(), Ok);
  append.TransformPoints(&q);
  EXPECT_NEAR(q.X, 1, 1e-5);

  Region r(Rect(0, 0, 10, 10));
  r.Xor(Rect(5, 5, 10, 10));
  EXPECT_TRUE(r.IsVisible(2, 2));
  EXPECT_FALSE(r.IsVisible(7, 7));
  EXPECT_TRUE(r.IsVisible(12, 12));
  EXPECT_FALSE(r.IsVisible(20, 20));
  GraphicsPath circle;
  circle.AddEllipse(0.f, 0.f, 20.f, 20.f);
  Region c(&circle);
  c.Intersect(RectF(0, 0, 10, 20));
  EXPECT_TRUE(c.IsVisible(5.f, 10.f));
  EXPECT_FALSE(c.IsVisible(15.f, 10.f));
  EXPECT_FALSE(c.IsVisible(1.f, 1.f));
}

TEST_F(Painting, BitmapPixelLayoutsAndLockBits) {
  Bitmap rgb(4, 2, PixelFormat24bppRGB);
  rgb.SetPixel(1, 0, Color(255, 10, 20, 30));
  BitmapData d;
  Rect r(0, 0, 4, 2);
  ASSERT_EQ(rgb.LockBits(&r, ImageLockModeRead, PixelFormat24bppRGB, &d), Ok);
  const BYTE* px = static_cast<const BYTE*>(d.Scan0) + 3;
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{30, 20, 10})) << "24bpp is B,G,R";
  EXPECT_EQ(d.Stride % 4, 0);
  rgb.UnlockBits(&d);

  Bitmap argb(2, 1, PixelFormat32bppARGB);
  argb.SetPixel(0, 0, Color(40, 10, 20, 30));
  ASSERT_EQ(argb.LockBits(nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
  auto* b = static_cast<BYTE*>(d.Scan0);
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{30, 20, 10, 40}))
      << "32bpp is B,G,R,A";
  b[4] = 1, b[5] = 2, b[6] = 3, b[7] = 255;
  EXPECT_EQ(argb.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), WrongState);
  argb.UnlockBits(&d);
  Color c;
  argb.GetPixel(1, 0, &c);
  EXPECT_EQ(c.GetValue(), Color::MakeARGB(255, 3, 2, 1));

  // A converted lock writes back on unlock.
  ASSERT_EQ(argb.LockBits(nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &d), Ok);
  static_cast<BYTE*>(d.Scan0)[0] = 200;
  argb.UnlockBits(&d);
  argb.GetPixel(0, 0, &c);
  EXPECT_EQ(c.GetB(), 200);

  Bitmap indexed(3, 3, PixelFormat8bppIndexed);
  Graphics onIndexed(&indexed);
  EXPECT_NE(onIndexed.GetLastStatus(), Ok) << "indexed bitmaps take no graphics";
  EXPECT_EQ(indexed.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
  Rect outside(2, 2, 5, 5);
  EXPECT_EQ(argb.LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
}

TEST_F(Painting, EncodersRoundTripAndJpegQualityMatters) {
  Bitmap src(48, 32, PixelFormat32bppARGB);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) src.SetPixel(x, y, Color(255, x * 5, y * 7, (x + y) % 2 ? 200 : 20));
  struct Case {
    const wchar_t* mime;
    const char* ext;
    int tol;
  };
  for (const Case& c :
       {Case{L"image/png", "png", 0}, Case{L"image/bmp", "bmp", 0}, Case{L"image/jpeg", "jpg", 255}}) {
    const CLSID* clsid = EncoderFor(c.mime);
    ASSERT_NE(clsid, nullptr) << c.ext;
    const auto path = dir / (std::string("round.") + c.ext);
    ASSERT_EQ(src.Save(path.wstring().c_str(), clsid), Ok) << c.ext;
    Bitmap back(path.wstring().c_str());
    ASSERT_EQ(back.GetLastStatus(), Ok) << c.ext;
    EXPECT_EQ(back.GetWidth(), 48u);
    EXPECT_EQ(back.GetHeight(), 32u);
    if (c.tol == 0) {
      Color a, b;
      for (int i = 0; i < 48 * 32; i += 37) {
        src.GetPixel(i % 48, i / 48, &a);
        back.GetPixel(i % 48, i / 48, &b);
        EXPECT_EQ(a.GetValue() | 0xFF000000, b.GetValue() | 0xFF000000) << c.ext << " pixel " << i;
      }
    }
  }
  // Into memory streams at two qualities.
  auto encode = [&](ULONG quality) {
    EncoderParameters params;
    params.Count = 1;
    params.Parameter[0].Guid = EncoderQuality;
    params.Parameter[0].Type = EncoderParameterValueTypeLong;
    params.Parameter[0].NumberOfValues = 1;
    params.Parameter[0].Value = &quality;
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(src.Save(stream, EncoderFor(L"image/jpeg"), &params), Ok);
    const ULONGLONG size = stream->Size();
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    Bitmap decoded(stream);
    EXPECT_EQ(decoded.GetLastStatus(), Ok);
    EXPECT_EQ(decoded.GetWidth(), 48u);
    stream->Release();
    return size;
  };
  EXPECT_LT(encode(5), encode(95));
  EXPECT_EQ(src.Save((dir / "x.gif").wstring().c_str(), nullptr), InvalidParameter);
  Bitmap missing(L"/nonexistent/file.png");
  EXPECT_NE(missing.GetLastStatus(), Ok);
}

TEST_F(Painting, DibSectionsExposeTheirPixelsInBothRowOrders) {
  for (bool topDown : {true, false}) {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = 4;
    bi.bmiHeader.biHeight = topDown ? -3 : 3;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(bits, nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, dib);
    HBRUSH brush = CreateSolidBrush(RGB(10, 20, 30));
    RECT topRow{0, 0, 4, 1};
    FillRect(mem, &topRow, brush);
    // The picture's top row sits first in memory only for top-down sections.
    const auto* px = static_cast<const BYTE*>(bits) + (topDown ? 0 : 2 * 16);
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{30, 20, 10})) << topDown;
    static_cast<BYTE*>(bits)[(topDown ? 2 : 0) * 16 + 2] = 250;  // red of the picture's bottom-left pixel
    EXPECT_EQ(GetPixel(mem, 0, 2), RGB(250, 0, 0));
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(10, 20, 30));
    BITMAP bm;
    ASSERT_EQ(GetObjectW(dib, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
    EXPECT_EQ(bm.bmBits, bits);
    EXPECT_FALSE(DeleteObject(dib)) << "selected bitmaps stay";
    SelectObject(mem, old);
    EXPECT_TRUE(DeleteObject(dib));
    DeleteObject(brush);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
  }
}

TEST_F(Painting, DibTransfersKeepRowOrderAndPadding) {
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(mem, 3, 2);
  HGDIOBJ old = SelectObject(mem, bmp);
  SetPixel(mem, 0, 0, RGB(1, 2, 3));  // top-left
  SetPixel(mem, 2, 1, RGB(7, 8, 9));  // bottom-right
  SelectObject(mem, old);
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 3;
  bi.bmiHeader.biHeight = 2;  // bottom-up: the bottom row comes first
  bi.bmiHeader.biBitCount = 24;
  std::vector<BYTE> bits(2 * 12, 0xEE);  // rows padded to 12 bytes
  ASSERT_EQ(GetDIBits(mem, bmp, 0, 2, bits.data(), &bi, DIB_RGB_COLORS), 2);
  EXPECT_EQ((std::vector<int>{bits[6], bits[7], bits[8]}), (std::vector<int>{9, 8, 7}));
  EXPECT_EQ((std::vector<int>{bits[12], bits[13], bits[14]}), (std::vector<int>{3, 2, 1}));
  bits[12 + 3 + 2] = 200;  // red of the top row's middle pixel
  ASSERT_EQ(SetDIBits(mem, bmp, 0, 2, bits.data(), &bi, DIB_RGB_COLORS), 2);
  SelectObject(mem, bmp);
  EXPECT_EQ(GetPixel(mem, 1, 0), RGB(200, 0, 0));
  EXPECT_EQ(GetPixel(mem, 2, 1), RGB(7, 8, 9));

  // A 2x2 top-down picture doubled into 4x4.
  HBITMAP big = CreateCompatibleBitmap(mem, 4, 4);
  SelectObject(mem, big);
  const uint32_t quad[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
  BITMAPINFO qi{};
  qi.bmiHeader.biWidth = 2;
  qi.bmiHeader.biHeight = -2;
  qi.bmiHeader.biBitCount = 32;
  EXPECT_EQ(StretchDIBits(mem, 0, 0, 4, 4, 0, 0, 2, 2, quad, &qi, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(mem, 3, 1), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(mem, 1, 3), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(mem, 3, 3), RGB(255, 255, 255));
  SelectObject(mem, old);
  DeleteObject(big);
  DeleteObject(bmp);
  DeleteDC(mem);
}

// Blits between memory bitmaps: pixel exact, a source overlapping its destination read as it was
// before, source pixels past the bitmap's edge black, negative extents mirrored, raster operations.
TEST_F(Painting, BlitsCopyExactPixelsAlsoOverlappingAndPastTheEdge) {
  auto source = [](int x, int y) { return RGB(10 * x + 1, 10 * y + 2, 100); };
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bmpA = CreateCompatibleBitmap(a, 6, 4), bmpB = CreateCompatibleBitmap(b, 6, 4);
  HGDIOBJ oldA = SelectObject(a, bmpA), oldB = SelectObject(b, bmpB);
  auto reset = [&] {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        SetPixel(a, x, y, source(x, y));
        SetPixel(b, x, y, RGB(200, 200, 200));
      }
  };
  struct Case {
    const char* name;
    HDC dest;
    int x, y, w, h, sx, sy;
    DWORD rop;
    // The expected colour at (x, y) of the destination.
    std::function<COLORREF(int, int)> want;
    int sw = 0, sh = 0;  // the source extent when it differs from the destination's
  };
  const COLORREF grey = RGB(200, 200, 200);
  const Case cases[] = {
      {"inside", b, 1, 1, 3, 2, 2, 1, SRCCOPY,
       [&](int x, int y) { return x >= 1 && x < 4 && y >= 1 && y < 3 ? source(x + 1, y) : grey; }},
      {"onto itself, shifted right", a, 1, 0, 5, 4, 0, 0, SRCCOPY,
       [&](int x, int y) { return x >= 1 ? source(x - 1, y) : source(x, y); }},
      {"onto itself, shifted left", a, 0, 0, 5, 4, 1, 0, SRCCOPY,
       [&](int x, int y) { return x < 5 ? source(x + 1, y) : source(x, y); }},
      {"past the edge", b, 0, 0, 4, 4, 3, 2, SRCCOPY,
       [&](int x, int y) {
         return x >= 4 ? grey : x + 3 < 6 && y + 2 < 4 ? source(x + 3, y + 2) : RGB(0, 0, 0);
       }},
      {"doubled", b, 0, 0, 6, 4, 1, 1, SRCCOPY, [&](int x, int y) { return source(1 + x / 2, 1 + y / 2); }, 3,
       2},
      {"mirrored", b, 6, 0, -6, 4, 0, 0, SRCCOPY, [&](int x, int y) { return source(5 - x, y); }},
      {"inverted", b, 0, 0, 6, 4, 0, 0, NOTSRCCOPY, [&](int x, int y) { return source(x, y) ^ 0xFFFFFF; }},
      {"and", b, 0, 0, 6, 4, 0, 0, SRCAND, [&](int x, int y) { return source(x, y) & grey; }},
  };
  for (const Case& c : cases) {
    reset();
    ASSERT_TRUE(StretchBlt(c.dest, c.x, c.y, c.w, c.h, a, c.sx, c.sy, c.sw ? c.sw : std::abs(c.w),
                           c.sh ? c.sh : c.h, c.rop))
        << c.name;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        ASSERT_EQ(GetPixel(c.dest, x, y), c.want(x, y)) << c.name << " at " << x << "," << y;
  }
  SelectObject(a, oldA);
  SelectObject(b, oldB);
  DeleteObject(bmpA);
  DeleteObject(bmpB);
  DeleteDC(a);
  DeleteDC(b);
}

// GDI and GDI+ calls mixed on a memory DC, each changing state of its own (transform, clip,
// smoothing, composition, origin, DC clip) that must not reach the calls after it.
void MixedScene(HDC dc, HDC pattern) {
  Font font(L"Microsoft YaHei", 13, FontStyleRegular, UnitPixel);
  SolidBrush ink(Color(255, 240, 240, 90));
  {
    Graphics g(dc);
    SolidBrush black(Color(255, 0, 0, 0));
    g.FillRectangle(&black, 0, 0, 120, 90);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.TranslateTransform(5, 3);
    g.SetClip(RectF(0, 0, 80, 60));
    Pen red(Color(255, 255, 64, 64), 2);
    g.DrawEllipse(&red, 10, 10, 90, 50);
    g.SetCompositingMode(CompositingModeSourceCopy);
    SolidBrush halfCyan(Color(128, 0, 200, 255));
    g.FillRectangle(&halfCyan, 30, 20, 40, 30);
    g.DrawString(L"L1\n\rline two", -1, &font, RectF(2, 2, 60, 40), nullptr, &ink);
  }
  const int saved = SaveDC(dc);
  SetViewportOrgEx(dc, 7, 9, nullptr);
  IntersectClipRect(dc, 0, 0, 50, 40);
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  const RECT box{20, 20, 90, 70};
  FillRect(dc, &box, green);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  TextOutW(dc, 2, 2, L"gdi", 3);
  RestoreDC(dc, saved);
  DeleteObject(green);
  BitBlt(dc, 60, 50, 30, 20, pattern, 0, 0, SRCINVERT);
  {
    Graphics g(dc);
    Pen grey(Color(255, 128, 128, 128), 1);
    g.DrawRectangle(&grey, 0, 0, 119, 89);
    g.DrawString(L"again", -1, &font, PointF(70, 70), &ink);
    g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    Bitmap spot(4, 4, PixelFormat32bppARGB);
    {
      Graphics gs(&spot);
      gs.Clear(Color(160, 255, 0, 255));
    }
    g.DrawImage(&spot, RectF(90.5f, 4.25f, 20, 13));
  }
  // Calls of one graphics with no clip of its own, among calls of another and of GDI: a string
  // cut at a box too small for it, then fills and outlines past that box; a fill that leaves
  // no pen and a brush, then an outline; a copied fill between blended ones.
  {
    Graphics g(dc), other(dc);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    SolidBrush blue(Color(255, 40, 60, 220)), halfRed(Color(120, 250, 30, 30));
    Pen white(Color(255, 250, 250, 250), 1);
    StringFormat clipped;
    g.DrawString(L"cut short here", -1, &font, RectF(62, 56, 20, 9), &clipped, &ink);
    g.FillRectangle(&blue, 84, 56, 12, 12);
    g.FillEllipse(&halfRed, 60, 66, 20, 14);
    g.DrawRectangle(&white, 62, 68, 30, 16);
    other.FillRectangle(&halfRed, 98, 56, 8, 28);
    g.DrawLine(&white, 60, 86, 115, 60);
    const RECT gdi{100, 70, 112, 80};
    HBRUSH dark = CreateSolidBrush(RGB(20, 20, 20));
    FillRect(dc, &gdi, dark);
    DeleteObject(dark);
    g.SetCompositingMode(CompositingModeSourceCopy);
    g.FillRectangle(&halfRed, 104, 58, 6, 6);
    g.SetCompositingMode(CompositingModeSourceOver);
    g.FillRectangle(&halfRed, 86, 74, 10, 10);
    g.DrawEdgedString(L"E", -1, &font, RectF(60, 56, 40, 30), &clipped, &ink, &blue);
  }
}

// An edged string is exactly what Qt draws for the nine strings it stands for (the edge's eight
// around, then the text), each cut at its own box and not at another's; so are the nine drawn one
// by one. On a memory DC narrowed by its own clip and drawn through one painter, as image windows
// paint: texts well inside their box, touching its edges, too big for it, and uncut with NoClip;
// boxes with edges inside pixels (as a corner text's margin makes them), on their centres, and
// under the graphics' own clip of a path, which covers the pixels at its edge in part.
TEST_F(Painting, EdgedStringDrawsAsItsNinePasses) {
  struct Case {
    const wchar_t* text;
    RectF box;
    StringAlignment h, v;
    INT flags;
    int size;
    bool ellipse = false;  // the graphics anti-aliased and clipped to an ellipse over the bitmap
  };
  const Case cases[] = {
      {L"R", RectF(0, 0, 80, 60), StringAlignmentNear, StringAlignmentCenter, 0, 13},
      {L"AP", RectF(0, 0, 80, 60), StringAlignmentCenter, StringAlignmentFar, 0, 13},
      {L"WL: 40 WW: 400", RectF(2, 2, 76, 56), StringAlignmentNear, StringAlignmentFar, 0, 5},
      {L"Test Hospital\n\rOrvanta", RectF(2, 2, 76, 56), StringAlignmentFar, StringAlignmentNear, 0, 9},
      {L"HFL", RectF(30, 40, 14, 9), StringAlignmentNear, StringAlignmentNear, 0, 13},
      {L"R", RectF(0, 0, 80, 60), StringAlignmentFar, StringAlignmentNear, StringFormatFlagsNoClip, 13},
      {L"Test Hospital\n\rOrvanta", RectF(3.32f, 3.32f, 70.36f, 50.36f), StringAlignmentFar,
       StringAlignmentNear, 0, 9},
      {L"WL: 40 WW: 400", RectF(3.32f, 3.32f, 70.36f, 50.36f), StringAlignmentNear, StringAlignmentFar, 0, 5},
      {L"Wj", RectF(2.5f, 2.5f, 30.0f, 20.0f), StringAlignmentNear, StringAlignmentNear, 0, 13},
      {L"Wj", RectF(2.5f, 2.5f, 30.0f, 20.0f), StringAlignmentFar, StringAlignmentFar, 0, 13},
      {L"HFL", RectF(30.3f, 40.6f, 14.2f, 9.4f), StringAlignmentFar, StringAlignmentNear, 0, 13},
      {L"Test Hospital\n\rOrvanta", RectF(3.32f, 3.32f, 70.36f, 50.36f), StringAlignmentFar,
       StringAlignmentNear, 0, 9, true},
      {L"Wj", RectF(3.32f, 3.32f, 70.36f, 50.36f), StringAlignmentNear, StringAlignmentCenter, 0, 13, true},
      {L"Wj", RectF(3.32f, 3.32f, 70.36f, 50.36f), StringAlignmentFar, StringAlignmentCenter, 0, 13, true},
      // One block drawn in boxes of one size at two places.
      {L"P", RectF(3, 2, 70, 50), StringAlignmentCenter, StringAlignmentFar, 0, 13},
      {L"P", RectF(5.5f, 4, 70, 50), StringAlignmentCenter, StringAlignmentFar, 0, 13},
  };
  // Boxes swept across the texts' ends in fractions of a pixel, at every corner: where a glyph's
  // bounds reach past the pixels the box keeps, the pixels it is drawn on say whether it is cut.
  std::vector<Case> swept(std::begin(cases), std::end(cases));
  const StringAlignment ends[] = {StringAlignmentNear, StringAlignmentFar};
  for (int k = 0; k < 12; ++k)
    for (const StringAlignment h : ends)
      for (const StringAlignment v : ends) {
        const REAL shift = 2.0f + static_cast<REAL>(k) * 0.135f;
        swept.push_back(
            {L"WL: 40 WW: 400", RectF(shift, shift, 40.0f + k * 0.41f, 8.0f + k * 0.23f), h, v, 0, 5});
        swept.push_back({L"Wj", RectF(shift, shift + 1, 14.0f + k * 0.37f, 13.0f + k * 0.29f), h, v, 0, 13});
        swept.push_back({L"Wj", RectF(shift + 20, shift, 20.0f, 14.0f + k * 0.5f), h, v, 0, 13});
        swept.push_back(
            {L"Test Hospital\n\rOrvanta", RectF(shift + 1, shift, 70.0f - k * 0.53f, 50.0f), h, v, 0, 9});
      }
  const QRectF ellipse(0.5, 0.5, 79, 59);
  // A face the stand-in takes as named, so that Qt's reference uses the same one.
  QString face = QStringLiteral("Sans Serif");
  for (const char* f : {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "DejaVu Sans"})
    if (QFontDatabase::hasFamily(QString::fromLatin1(f))) {
      face = QString::fromLatin1(f);
      break;
    }
  const QColor light(0xFF, 0xEC, 0x8B);
  auto background = [](int x, int y) { return qRgb(3 * x, 4 * y, 200 - 2 * x); };
  auto draw = [&](const Case& c, bool edged) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 80, 60);
    HGDIOBJ old = SelectObject(dc, bitmap);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) SetPixel(dc, x, y, RGB(3 * x, 4 * y, 200 - 2 * x));
    {
      SOWin::DCPaintScope scope(dc);
      IntersectClipRect(dc, 1, 1, 79, 58);
      Graphics g(dc);
      g.SetTextRenderingHint(TextRenderingHintClearTypeGridFit);
      GraphicsPath round;
      round.AddEllipse(RectF(static_cast<REAL>(ellipse.x()), static_cast<REAL>(ellipse.y()),
                             static_cast<REAL>(ellipse.width()), static_cast<REAL>(ellipse.height())));
      if (c.ellipse) {
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetClip(&round);
      }
      Font font(face.toStdWString().c_str(), static_cast<REAL>(c.size), FontStyleRegular, UnitPixel);
      SolidBrush text(Color(0xFF, light.red(), light.green(), light.blue())), dark(Color(0xFF000000));
      StringFormat format;
      format.SetAlignment(c.h);
      format.SetLineAlignment(c.v);
      format.SetFormatFlags(c.flags);
      if (edged) {
        EXPECT_EQ(g.DrawEdgedString(c.text, -1, &font, c.box, &format, &text, &dark), Ok);
      } else {
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0)
              g.DrawString(c.text, -1, &font, RectF(c.box.X + dx, c.box.Y + dy, c.box.Width, c.box.Height),
                           &format, &dark);
        g.DrawString(c.text, -1, &font, c.box, &format, &text);
      }
    }
    const QImage picture = SOWin::ImageOf(bitmap)->copy();
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return picture;
  };
  auto drawnByQt = [&](const Case& c) {
    QImage picture(80, 60, QImage::Format_RGB32);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) picture.setPixel(x, y, background(x, y));
    QPainter p(&picture);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setClipRect(QRect(1, 1, 78, 57));
    if (c.ellipse) {
      // Anti-aliased, the ellipse and the boxes cover the pixels their edges cross in part.
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath round;
      round.addEllipse(ellipse);
      p.setClipPath(round, Qt::IntersectClip);
    }
    QFont font(face);
    font.setPixelSize(c.size);
    p.setFont(font);
    const int flags = (c.h == StringAlignmentNear  ? Qt::AlignLeft
                       : c.h == StringAlignmentFar ? Qt::AlignRight
                                                   : Qt::AlignHCenter) |
                      (c.v == StringAlignmentNear  ? Qt::AlignTop
                       : c.v == StringAlignmentFar ? Qt::AlignBottom
                                                   : Qt::AlignVCenter) |
                      Qt::TextWordWrap;
    const QString text = QString::fromWCharArray(c.text).replace(QLatin1String("\n\r"), QLatin1String("\n"));
    for (int k = 0; k < 9; ++k) {
      const bool last = k == 8;
      const int n = k < 4 ? k : k + 1;  // the eight around, then the middle
      const QRectF box = QRectF(c.box.X, c.box.Y, c.box.Width, c.box.Height)
                             .translated(last ? 0 : n % 3 - 1, last ? 0 : n / 3 - 1);
      p.save();
      if (!c.flags) p.setClipRect(box, Qt::IntersectClip);
      p.setPen(last ? light : QColor(Qt::black));
      p.drawText(box, flags, text);
      p.restore();
    }
    return picture;
  };
  for (const Case& c : swept) {
    SCOPED_TRACE(QString::fromWCharArray(c.text).toStdString() + (c.flags ? " no clip" : "") +
                 (c.ellipse ? " in an ellipse" : "") + " at " + std::to_string(c.box.X) + ", " +
                 std::to_string(c.box.Y) + " sized " + std::to_string(c.box.Width) + " x " +
                 std::to_string(c.box.Height) + " aligned " + std::to_string(c.h) + ", " +
                 std::to_string(c.v));
    const QImage qt = drawnByQt(c);
    EXPECT_EQ(draw(c, true), qt);
    EXPECT_EQ(draw(c, false), qt);
    // Again in the same place, from what the first drawing kept.
    EXPECT_EQ(draw(c, true), qt);
    // The text and its edge show.
    int inked = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) inked += qt.pixel(x, y) != background(x, y);
    EXPECT_GT(inked, 20);
  }
}

// A pen draws its own dashes though a pen alike but for them drew just before: each dash style
// drawn after a solid line of the same colour and width comes out as the style drawn alone, on a
// thread of its own that has drawn with no other pen.
TEST_F(Painting, PensAlikeButForTheirDashesDrawTheirOwn) {
  auto draw = [](DashStyle style, bool solidFirst) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 64, 16);
    HGDIOBJ old = SelectObject(dc, bitmap);
    {
      Graphics g(dc);
      g.Clear(Color(0xFF000000));
      Pen solid(Color(0xFFFFFFFF), 2.0f);
      if (solidFirst) g.DrawLine(&solid, 0, 2, 63, 2);
      Pen styled(Color(0xFFFFFFFF), 2.0f);
      styled.SetDashStyle(style);
      g.DrawLine(&styled, 0, 10, 63, 10);
    }
    const QImage line = SOWin::ImageOf(bitmap)->copy(0, 6, 64, 10);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return line;
  };
  for (const DashStyle style : {DashStyleDash, DashStyleDot, DashStyleDashDot, DashStyleDashDotDot}) {
    SCOPED_TRACE(static_cast<int>(style));
    QImage alone;
    std::thread([&] { alone = draw(style, false); }).join();
    EXPECT_EQ(draw(style, true), alone);
    // The line shows, with gaps.
    int lit = 0;
    for (int x = 0; x < 64; ++x) lit += qGray(alone.pixel(x, 4)) > 128;
    EXPECT_GT(lit, 8);
    EXPECT_LT(lit, 56);
  }
}

// A deleted DC's handle is refused by every thread, also by one that used the DC just before, and
// a DC made afterwards (perhaps where the deleted one lived) is found.
TEST_F(Painting, DeletedDcHandlesAreRefusedOnEveryThread) {
  enum class Deleter { ThisThread, OtherThread, ThisThreadAfterOtherUsedIt };
  for (const Deleter deleter :
       {Deleter::ThisThread, Deleter::OtherThread, Deleter::ThisThreadAfterOtherUsedIt}) {
    SCOPED_TRACE(static_cast<int>(deleter));
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_EQ(SaveDC(dc), 1);
    std::promise<void> deleted;
    std::thread other;
    if (deleter == Deleter::OtherThread) {
      std::thread([dc] { EXPECT_TRUE(DeleteDC(dc)); }).join();
    } else if (deleter == Deleter::ThisThreadAfterOtherUsedIt) {
      std::promise<void> used;
      other = std::thread([dc, &used, done = deleted.get_future()] {
        EXPECT_EQ(SaveDC(dc), 2);
        used.set_value();
        done.wait();
        EXPECT_EQ(SaveDC(dc), 0);
      });
      used.get_future().wait();
    }
    if (deleter != Deleter::OtherThread) {
      EXPECT_TRUE(DeleteDC(dc));
    }
    deleted.set_value();
    if (other.joinable()) other.join();
    EXPECT_EQ(SaveDC(dc), 0);
    EXPECT_FALSE(DeleteDC(dc));
    HDC next = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SaveDC(next), 1);
    EXPECT_TRUE(DeleteDC(next));
  }
}

// A DC drawn through one painter (a paint scope) looks exactly as one drawn call by call: a
// memory DC, and a window's DC in its paint, narrowed to part of the window first (as a paint
// that keeps to an area does), so that the scope's clip meets the scene's own clips.
TEST_F(Painting, OnePainterForADcDrawsTheSamePixels) {
  HDC pattern = CreateCompatibleDC(nullptr);
  HBITMAP patternBitmap = CreateCompatibleBitmap(pattern, 30, 20);
  HGDIOBJ oldPattern = SelectObject(pattern, patternBitmap);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) SetPixel(pattern, x, y, RGB(8 * x, 12 * y, 90));
  auto scene = [&](HDC dc, bool onePainter) {
    std::optional<SOWin::DCPaintScope> scope;
    if (onePainter) scope.emplace(dc);
    MixedScene(dc, pattern);
  };
  auto onBitmap = [&](bool onePainter) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 120, 90);
    HGDIOBJ old = SelectObject(dc, bitmap);
    scene(dc, onePainter);
    const QImage picture = SOWin::ImageOf(bitmap)->copy();
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return picture;
  };
  auto onWindow = [&](bool onePainter) {
    QImage picture;
    Rec().handler = [&](HWND hwnd, UINT msg, WPARAM, LPARAM, LRESULT& result) {
      if (msg != WM_PAINT) return false;
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      IntersectClipRect(dc, 0, 0, 110, 80);
      scene(dc, onePainter);
      picture = static_cast<QImage*>(SOWin::PaintDeviceOf(dc))->copy();
      EndPaint(hwnd, &ps);
      result = 0;
      return true;
    };
    HWND window = MakeTop(120, 90);
    ShowWindow(window, SW_SHOW);
    SOWin::PumpEvents(20);
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    DestroyWindow(window);
    Rec().handler = nullptr;
    return picture;
  };
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window DC" : "memory DC");
    const QImage callByCall = window ? onWindow(false) : onBitmap(false);
    const QImage throughOne = window ? onWindow(true) : onBitmap(true);
    ASSERT_EQ(callByCall.size(), QSize(120, 90));
    EXPECT_EQ(throughOne, callByCall);
    // The scene drew: the GDI fill moved by the origin and inside its clip, and the last frame
    // on the bitmap's edge, where no clip or transform of the earlier calls reaches; on the
    // window nothing past the paint's own clip.
    EXPECT_TRUE(Exactly(callByCall, 29, 30, {0, 160, 0}, 0));
    EXPECT_FALSE(Exactly(callByCall, 60, 30, {0, 160, 0}, 0));
    EXPECT_TRUE(Exactly(callByCall, 0, 45, {128, 128, 128}, 0));
    EXPECT_EQ(Exactly(callByCall, 119, 45, {128, 128, 128}, 0), !window);
  }
  SelectObject(pattern, oldPattern);
  DeleteObject(patternBitmap);
  DeleteDC(pattern);
}

// Each GDI or GDI+ call that paints on a DC counts, with or without a paint scope; reading the
// DC or changing its state does not, so equal counts say nothing was painted between them.
TEST_F(Painting, PaintCountCountsTheCallsThatPaint) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 40, 30);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  const RECT box{2, 2, 20, 20};
  SolidBrush blue(Color(255, 0, 0, 200));
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"FillRect", [&] { FillRect(dc, &box, green); }},
      {"SetPixel", [&] { SetPixel(dc, 3, 3, RGB(1, 2, 3)); }},
      {"TextOutW", [&] { TextOutW(dc, 2, 2, L"t", 1); }},
      {"FillRectangle", [&] { Graphics(dc).FillRectangle(&blue, 5, 5, 10, 10); }},
      {"DrawString",
       [&] {
         Font font(L"Microsoft YaHei", 12, FontStyleRegular, UnitPixel);
         Graphics(dc).DrawString(L"s", -1, &font, PointF(1, 1), &blue);
       }},
  };
  for (const bool scoped : {false, true}) {
    std::optional<SOWin::DCPaintScope> scope;
    if (scoped) scope.emplace(dc);
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(std::string(name) + (scoped ? " in a scope" : ""));
      const unsigned long before = SOWin::PaintCount(dc);
      call();
      EXPECT_GT(SOWin::PaintCount(dc), before);
    }
    const unsigned long before = SOWin::PaintCount(dc);
    GetPixel(dc, 3, 3);
    RECT clip{};
    GetClipBox(dc, &clip);
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, 0, 0, 10, 10);
    SetViewportOrgEx(dc, 1, 1, nullptr);
    RestoreDC(dc, saved);
    EXPECT_EQ(SOWin::PaintCount(dc), before);
  }
  EXPECT_EQ(SOWin::PaintCount(nullptr), 0u);
  DeleteObject(green);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

// A window whose child paints a gradient through a memory DC and GDI+, with GDI text.
LRESULT GradientProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  RECT rc;
  GetClientRect(hwnd, &rc);
  HDC mem = CreateCompatibleDC(hdc);
  HBITMAP bmp = CreateCompatibleBitmap(hdc, rc.right, rc.bottom);
  HGDIOBJ old = SelectObject(mem, bmp);
  {
    Graphics g(mem);
    for (int x = 0; x < rc.right; ++x) {
      Pen pen(Color(255, 0, static_cast<BYTE>(x * 255 / std::max<LONG>(rc.right - 1, 1)), 80), 1);
      g.DrawLine(&pen, x, 0, x, rc.bottom);
    }
  }
  SetBkMode(mem, TRANSPARENT);
  SetTextColor(mem, RGB(255, 255, 255));
  RECT text{0, 0, rc.right, 30};
  DrawTextW(mem, L"gradient", -1, &text, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  BitBlt(hdc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  EndPaint(hwnd, &ps);
  return 0;
}

TEST_F(Painting, HiddenWindowTreeRendersToPngAndClipboard) {
  WNDCLASSEXW wc;
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = GradientProc;
  wc.lpszClassName = L"GradientTest";
  wc.hbrBackground = CreateSolidBrush(RGB(40, 40, 40));
  RegisterClassExW(&wc);
  HWND top = MakeTop(160, 100);
  HWND child = CreateWindowExW(0, L"GradientTest", L"", WS_CHILD | WS_VISIBLE, 20, 10, 120, 80, top, nullptr,
                               nullptr, nullptr);
  ASSERT_TRUE(IsWindow(child));
  const auto png = dir / "window.png";
  ASSERT_TRUE(SOWin::SaveWindowImage(top, png.string()));
  const QImage img = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(img.size(), QSize(160, 100));
  // Left end dark, right end green, the top window's own area left as is.
  EXPECT_TRUE(Near(img, 21, 80, {0, 0, 80}, 12));
  EXPECT_TRUE(Near(img, 138, 80, {0, 255, 80}, 12));
  EXPECT_TRUE(Exactly(img, 5, 5, {255, 255, 255}, 0));

  // The captures copy from the window's DC; hidden as it is, the copy shows the window tree.
  HDC windowDc = GetDC(top);
  HDC copyDc = CreateCompatibleDC(windowDc);
  HBITMAP copy = CreateCompatibleBitmap(windowDc, 150, 90);
  SelectObject(copyDc, copy);
  ASSERT_TRUE(BitBlt(copyDc, 0, 0, 150, 90, windowDc, 5, 5, SRCCOPY | CAPTUREBLT));
  EXPECT_EQ(GetPixel(copyDc, 0, 0), RGB(255, 255, 255));
  EXPECT_GT(GetGValue(GetPixel(copyDc, 132, 70)), 240) << "the child's right end, offset by the inset";
  EXPECT_LT(GetGValue(GetPixel(copyDc, 16, 70)), 16);
  DeleteDC(copyDc);
  DeleteObject(copy);
  ReleaseDC(top, windowDc);

  // The capture goes through the clipboard as CF_BITMAP.
  HBITMAP shot = SOWin::CaptureWindow(child);
  ASSERT_TRUE(OpenClipboard(top));
  EXPECT_FALSE(OpenClipboard(top)) << "one opener at a time";
  EmptyClipboard();
  EXPECT_EQ(SetClipboardData(CF_BITMAP, shot), shot);
  CloseClipboard();
  ASSERT_TRUE(OpenClipboard(nullptr));
  HBITMAP back = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  ASSERT_NE(back, nullptr);
  BITMAP bm;
  GetObjectW(back, sizeof(bm), &bm);
  EXPECT_EQ(bm.bmWidth, 120);
  EXPECT_EQ(bm.bmHeight, 80);
  HDC mem = CreateCompatibleDC(nullptr);
  SelectObject(mem, back);
  const COLORREF right = GetPixel(mem, 118, 70);
  EXPECT_GT(GetGValue(right), 240);
  DeleteDC(mem);
  EmptyClipboard();
  CloseClipboard();
  DestroyWindow(top);
  EXPECT_TRUE(UnregisterClassW(L"GradientTest", nullptr));
}

TEST_F(Painting, GdiTextMeasuresAndBreaksLines) {
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(mem, 200, 100);
  SelectObject(mem, bmp);
  HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Microsoft YaHei");
  SelectObject(mem, font);
  RECT one{0, 0, 200, 0};
  const int h1 = DrawTextW(mem, L"line", -1, &one, DT_CALCRECT);
  EXPECT_GT(h1, 10);
  // "\r\n" and "\n\r" are one break each, a lone '\r' is one, read from the left.
  const struct {
    const wchar_t* text;
    int lines;
  } breaks[] = {
      {L"line\n\rline", 2},   {L"line\r\nline", 2},   {L"line\rline", 2},       {L"line\r\n\rline", 2},
      {L"line\n\r\rline", 3}, {L"line\r\r\nline", 3}, {L"line\n\r\n\rline", 3}, {L"line\r\n\r\nline", 3},
      {L"\rline", 2},         {L"line\n\nline", 3},
  };
  for (const auto& c : breaks) {
    RECT r{0, 0, 200, 0};
    EXPECT_NEAR(DrawTextW(mem, c.text, -1, &r, DT_CALCRECT), c.lines * h1, 2) << c.lines << " lines expected";
  }
  SIZE wide, narrow;
  GetTextExtentPoint32W(mem, L"WWWW", 4, &wide);
  GetTextExtentPoint32W(mem, L"iiii", 4, &narrow);
  EXPECT_GT(wide.cx, narrow.cx);
  EXPECT_EQ(GetDeviceCaps(mem, LOGPIXELSY), 96);
  SelectObject(mem, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  DeleteDC(mem);
  DeleteObject(bmp);
}

}  // namespace

// 8-bit bitmaps are drawn without Qt's per-paint conversion: whole-pixel moves go straight into
// the target and other draws use a 32-bit copy kept until the pixels or palette change. Every
// case must give exactly what Qt gives for the same indexed image, also after such changes.
TEST_F(Painting, IndexedBitmapsDrawAsQtDrawsThemAcrossChanges) {
  constexpr int kW = 64, kH = 48, kIw = 20, kIh = 12;
  struct Case {
    const char* name;
    REAL m[6];  // world transform
    RectF dst;
    bool smooth;
    int palette;  // 0 grey ramp, 1 colours, 2 colours with translucent entries
    bool clip;    // DC clip of two rectangles
  };
  const Case cases[] = {
      {"whole-pixel move, grey", {1, 0, 0, 1, 7, 3}, RectF(3, 5, kIw, kIh), true, 0, false},
      {"whole-pixel move, colours, clipped", {1, 0, 0, 1, 0, 0}, RectF(-4, 30, kIw, kIh), false, 1, true},
      {"translucent palette", {1, 0, 0, 1, 0, 0}, RectF(10, 10, kIw, kIh), true, 2, false},
      {"half-pixel move", {1, 0, 0, 1, 0.5f, 0}, RectF(10, 10, kIw, kIh), true, 1, false},
      {"enlarged, clipped", {1, 0, 0, 1, 0, 0}, RectF(2, 1, 2 * kIw, 2.5f * kIh), true, 0, true},
      {"reduced", {1, 0, 0, 1, 0, 0}, RectF(5, 5, kIw / 2.f, kIh / 2.f), true, 1, false},
      {"turned 90", {0, 1, -1, 0, 40, 4}, RectF(0, 0, kIw, kIh), false, 1, false},
      {"turned 30, translucent", {0.866f, 0.5f, -0.5f, 0.866f, 30, 2}, RectF(0, 0, kIw, kIh), true, 2, true},
  };
  auto paletteOf = [](int kind, int shift) {
    std::vector<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
      const int v = (i + shift) & 0xFF;
      table[i] = kind == 0 ? qRgb(i, i, i) : qRgba(v, 255 - v, (v * 7) & 0xFF, kind == 2 && i % 3 ? 90 : 255);
    }
    return table;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bmp(kIw, kIh, PixelFormat8bppIndexed);
    std::vector<uchar> caller(static_cast<size_t>(kIw) * kIh);
    Bitmap wrapped(kIw, kIh, kIw, PixelFormat8bppIndexed, caller.data());
    QImage ref(kIw, kIh, QImage::Format_Indexed8);

    auto setPalette = [&](int shift) {
      const std::vector<QRgb> table = paletteOf(c.palette, shift);
      std::vector<BYTE> bytes(sizeof(ColorPalette) + 255 * sizeof(ARGB));
      auto* pal = reinterpret_cast<ColorPalette*>(bytes.data());
      pal->Count = 256;
      std::copy(table.begin(), table.end(), pal->Entries);
      bmp.SetPalette(pal);
      wrapped.SetPalette(pal);
      ref.setColorTable(QList<QRgb>(table.begin(), table.end()));
    };
    auto setPixels = [&](int seed) {
      BitmapData data;
      ASSERT_EQ(bmp.LockBits(nullptr, ImageLockModeWrite, PixelFormat8bppIndexed, &data), Ok);
      for (int y = 0; y < kIh; ++y)
        for (int x = 0; x < kIw; ++x) {
          const uchar v = static_cast<uchar>((x * 13 + y * 29 + seed) * 7);
          static_cast<uchar*>(data.Scan0)[y * data.Stride + x] = v;
          caller[static_cast<size_t>(y) * kIw + x] = v;  // changed behind the wrapping bitmap's back
          ref.setPixel(x, y, v);
        }
      bmp.UnlockBits(&data);
    };
    auto check = [&](Bitmap& drawn, const char* step) {
      DibCanvas canvas(kW, kH);
      uint32_t* const bits = canvas.bits;
      HDC mem = canvas.mem;
      std::fill(bits, bits + kW * kH, 0xFF203040u);
      QImage want(kW, kH, QImage::Format_RGB32);
      want.fill(0xFF203040u);
      QRegion clip;
      if (c.clip) {
        HRGN a = CreateRectRgn(0, 0, 30, 40), b = CreateRectRgn(20, 20, 60, 44);
        CombineRgn(a, a, b, RGN_OR);
        SelectClipRgn(mem, a);
        DeleteObject(a);
        DeleteObject(b);
        clip = QRegion(0, 0, 30, 40) | QRegion(20, 20, 40, 24);
      }
      {
        Graphics g(mem);
        Matrix world(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
        g.SetTransform(&world);
        g.SetInterpolationMode(c.smooth ? InterpolationModeBilinear : InterpolationModeNearestNeighbor);
        g.SetPixelOffsetMode(PixelOffsetModeHalf);
        ASSERT_EQ(g.DrawImage(&drawn, c.dst, 0, 0, kIw, kIh, UnitPixel), Ok);
      }
      {
        QPainter p(&want);
        if (c.clip) p.setClipRegion(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform, c.smooth);
        p.setTransform(QTransform(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]));
        const double sx = c.dst.Width / double(kIw), sy = c.dst.Height / double(kIh);
        p.setTransform(QTransform(sx, 0, 0, sy, c.dst.X, c.dst.Y), true);
        p.drawImage(QRectF(0, 0, kIw, kIh), ref, QRectF(0, 0, kIw, kIh));
      }
      const Difference d = Compare(want, Picture(bits, kW, kH));
      EXPECT_EQ(d.count, 0) << step << ": " << d;
    };

    setPalette(0);
    setPixels(0);
    check(bmp, "first draw");
    check(bmp, "repaint");
    setPixels(5);
    check(bmp, "new pixels");
    setPalette(40);
    check(bmp, "new palette");
    check(wrapped, "caller's memory");
    setPixels(9);
    check(wrapped, "caller's memory changed in place");
  }
}

// Images of a film cell's size scale smoothly in bands of rows on the painting thread; every
// pixel comes out as Qt's one draw of the whole image makes it, scaled up or down, moved by part
// of a pixel, mirrored, cut by a clip of two rectangles and by the picture's edge.
TEST_F(Painting, SmoothScalesDrawnInBandsMatchOneQtDraw) {
  constexpr int kW = 200, kH = 200;
  struct Case {
    const char* name;
    int iw, ih;
    REAL m[6];  // world transform
    RectF dst;
    bool clip;  // DC clip of two rectangles
  };
  const Case cases[] = {
      {"enlarged, part-pixel place", 100, 70, {1, 0, 0, 1, 0, 0}, RectF(10.5f, 7.25f, 150, 170), false},
      {"reduced", 256, 256, {1, 0, 0, 1, 0, 0}, RectF(3, 4, 180, 120.5f), false},
      {"widened, clipped", 128, 128, {1.6f, 0, 0, 1, 0, 0}, RectF(2, 20, 110, 165), true},
      {"mirrored", 100, 70, {-1, 0, 0, 1, kW, 0}, RectF(30, 15, 150, 170), false},
      {"past the edge", 100, 70, {1, 0, 0, 1, 0, 0}, RectF(-20, 120, 150, 170), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bmp(c.iw, c.ih, PixelFormat32bppRGB);
    QImage ref(c.iw, c.ih, QImage::Format_RGB32);
    BitmapData data;
    ASSERT_EQ(bmp.LockBits(nullptr, ImageLockModeWrite, PixelFormat32bppRGB, &data), Ok);
    for (int y = 0; y < c.ih; ++y)
      for (int x = 0; x < c.iw; ++x) {
        const QRgb v = qRgb((x * 37 + y * 11) & 0xFF, (x * x + y * 7) & 0xFF, (y * y * 3 + x) & 0xFF);
        reinterpret_cast<uint32_t*>(static_cast<uchar*>(data.Scan0) + y * data.Stride)[x] = v;
        ref.setPixel(x, y, v);
      }
    bmp.UnlockBits(&data);

    DibCanvas canvas(kW, kH);
    uint32_t* const bits = canvas.bits;
    HDC mem = canvas.mem;
    std::fill(bits, bits + kW * kH, 0xFF203040u);
    QImage want(kW, kH, QImage::Format_RGB32);
    want.fill(0xFF203040u);
    const QRegion clip = QRegion(0, 0, 90, 150) | QRegion(60, 100, 140, 100);
    if (c.clip) {
      HRGN a = CreateRectRgn(0, 0, 90, 150), b = CreateRectRgn(60, 100, 200, 200);
      CombineRgn(a, a, b, RGN_OR);
      SelectClipRgn(mem, a);
      DeleteObject(a);
      DeleteObject(b);
    }
    {
      Graphics g(mem);
      Matrix world(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]);
      g.SetTransform(&world);
      g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
      g.SetPixelOffsetMode(PixelOffsetModeHalf);
      ASSERT_EQ(g.DrawImage(&bmp, c.dst, 0, 0, static_cast<REAL>(c.iw), static_cast<REAL>(c.ih), UnitPixel),
                Ok);
    }
    {
      QPainter p(&want);
      if (c.clip) p.setClipRegion(clip);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.setTransform(QTransform(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5]));
      p.setTransform(
          QTransform(c.dst.Width / double(c.iw), 0, 0, c.dst.Height / double(c.ih), c.dst.X, c.dst.Y), true);
      p.drawImage(QRectF(0, 0, c.iw, c.ih), ref, QRectF(0, 0, c.iw, c.ih));
    }
    const Difference d = Compare(want, Picture(bits, kW, kH));
    EXPECT_EQ(d.count, 0) << d;
  }
}

// Rectangle outlines come out as Qt strokes them, whatever the pen, place, offset, transform
// and clip, on a bitmap and in a window's paint through one painter: the DC's origin and the
// graphics' transform move them, GDI+'s half-pixel offset puts a one-pixel outline on whole
// pixels.
TEST_F(Painting, RectangleOutlinesDrawAsQtStrokesThem) {
  constexpr int kW = 90, kH = 70;
  HWND window = MakeTop(kW, kH);
  ShowWindow(window, SW_SHOW);
  SOWin::PumpEvents(20);
  std::mt19937 rng(7041);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const REAL widths[] = {1, 1, 1, 0, 0.5f, 2};
  for (int round = 0; round < 400; ++round) {
    const REAL width = widths[pick(6)];
    const ARGB colour = pick(5) == 0 ? 0x80FF2040u : 0xFF000000u | static_cast<ARGB>(rng() & 0xFFFFFF);
    const bool dashed = pick(8) == 0, smooth = pick(6) == 0, half = pick(6) == 0, fractional = pick(8) == 0;
    const REAL x = static_cast<REAL>(pick(kW + 20) - 10) + (fractional ? 0.5f : 0);
    const REAL y = static_cast<REAL>(pick(kH + 20) - 10);
    const REAL w = static_cast<REAL>(pick(60) - 2), h = static_cast<REAL>(pick(50) - 2);
    const QPointF move(pick(4) == 0 ? pick(9) - 4 : 0, pick(4) == 0 ? pick(9) - 4 : 0);
    const QPoint origin(pick(3) == 0 ? pick(11) - 5 : 0, pick(3) == 0 ? pick(11) - 5 : 0);
    const bool clipped = pick(3) == 0;
    const QRect clip(pick(30), pick(20), 20 + pick(60), 20 + pick(50));

    auto draw = [&](HDC dc) {
      Graphics g(dc);
      Matrix m(1, 0, 0, 1, static_cast<REAL>(move.x()), static_cast<REAL>(move.y()));
      g.SetTransform(&m);
      if (smooth) g.SetSmoothingMode(SmoothingModeAntiAlias);
      if (half) g.SetPixelOffsetMode(PixelOffsetModeHalf);
      Pen pen{Color(colour), width};
      if (dashed) pen.SetDashStyle(DashStyleDash);
      EXPECT_EQ(g.DrawRectangle(&pen, x, y, w, h), Ok);
    };
    DibCanvas canvas(kW, kH);
    std::fill(canvas.bits, canvas.bits + kW * kH, 0xFF102030u);
    SetViewportOrgEx(canvas.mem, origin.x(), origin.y(), nullptr);
    if (clipped) {
      HRGN r = CreateRectRgn(clip.left(), clip.top(), clip.right() + 1, clip.bottom() + 1);
      SelectClipRgn(canvas.mem, r);
      DeleteObject(r);
    }
    draw(canvas.mem);
    const QImage painted = PaintedInWindow(window, [&](HDC dc) {
      static_cast<QImage*>(SOWin::PaintDeviceOf(dc))->fill(0xFF102030u);
      if (clipped) IntersectClipRect(dc, clip.left(), clip.top(), clip.right() + 1, clip.bottom() + 1);
      SOWin::DCPaintScope scope(dc);
      SetViewportOrgEx(dc, origin.x(), origin.y(), nullptr);
      draw(dc);
    });
    QImage want(kW, kH, QImage::Format_RGB32);
    want.fill(0xFF102030u);
    {
      QPainter p(&want);
      if (clipped) p.setClipRect(clip);
      p.setRenderHint(QPainter::Antialiasing, smooth);
      QPen pen(QColor::fromRgba(colour), width <= 0 ? 1.0 : width);
      pen.setCosmetic(width <= 0);
      pen.setCapStyle(Qt::FlatCap);
      pen.setJoinStyle(Qt::MiterJoin);
      if (dashed) pen.setDashPattern({3, 1});
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.translate(origin);
      if (!half) p.translate(0.5, 0.5);
      p.translate(move);
      p.drawRect(QRectF(x, y, w, h));
    }
    const Difference inWindow = Compare(want, painted),
                     onBitmap = Compare(want, Picture(canvas.bits, kW, kH));
    EXPECT_EQ(inWindow.count, 0) << "round " << round << ": " << inWindow;
    EXPECT_EQ(onBitmap.count, 0) << "round " << round << ": " << x << "," << y << " " << w << "x" << h
                                 << " width " << width << ": " << onBitmap;
  }
  DestroyWindow(window);
}

// A window's paint in one painter lets an opaque fill wait for the image drawn next and fills
// only around the image: random scenes come out as the same calls made one by one, over a
// window full of noise that any pixel left unpainted would show. Between the fill and the image
// other drawing, reads, a narrower clip or a clipped graphics take their place in order.
TEST_F(Painting, AFillUnderAnImageDrawsAsAskedInAnyScene) {
  constexpr int kW = 160, kH = 120;
  enum Between {
    kNothing,
    kSetPixel,
    kGetPixel,
    kGdiFill,
    kNarrowClip,
    kQtScope,
    kClippedGraphics,
    kLine,
    kCount
  };
  HWND window = MakeTop(kW, kH);
  ShowWindow(window, SW_SHOW);
  SOWin::PumpEvents(20);
  constexpr unsigned kSeed = 20261214;
  std::mt19937 rng(kSeed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  constexpr int kRounds = 1000;
  int failed = 0;  // rounds whose two paints differ; the first one is told in full
  for (int round = 0; round < kRounds; ++round) {
    // The image: plain, 8-bit opaque, 8-bit with a see-through entry, or with alpha.
    const int kind = pick(4);
    const int iw = 1 + pick(kind == 0 ? 300 : 90), ih = 1 + pick(kind == 0 ? 300 : 90);
    const PixelFormat format = kind == 0   ? PixelFormat32bppRGB
                               : kind == 3 ? PixelFormat32bppARGB
                                           : PixelFormat8bppIndexed;
    Bitmap bmp(iw, ih, format);
    if (format == PixelFormat8bppIndexed) {
      std::vector<BYTE> store(sizeof(ColorPalette) + 255 * sizeof(ARGB));
      auto* palette = reinterpret_cast<ColorPalette*>(store.data());
      palette->Count = 256;
      for (UINT i = 0; i < 256; ++i) palette->Entries[i] = 0xFF000000u | (i * 0x010301u & 0xFFFFFFu);
      if (kind == 2) palette->Entries[7] = 0x40102030u;
      bmp.SetPalette(palette);
    }
    BitmapData data;
    ASSERT_EQ(bmp.LockBits(nullptr, ImageLockModeWrite, format, &data), Ok);
    for (int y = 0; y < ih; ++y) {
      auto* row = static_cast<uchar*>(data.Scan0) + y * data.Stride;
      for (int x = 0; x < iw; ++x) {
        if (format == PixelFormat8bppIndexed)
          row[x] = static_cast<BYTE>((x * 13 + y * 7) % 251);
        else
          reinterpret_cast<uint32_t*>(row)[x] =
              (kind == 3 ? (x * 5 + y) % 256u << 24 : 0xFF000000u) | ((x * 37u + y * 11u) & 0xFFFFFFu);
      }
    }
    bmp.UnlockBits(&data);

    // The scene.
    const bool clipFirst = pick(5) != 0;  // the paint narrowed before its scope opens, as a cell's is
    const RECT paintClip{pick(20), pick(20), kW - pick(20), kH - pick(20)};
    const POINT origin{pick(3) == 0 ? pick(21) - 10 : 0, pick(3) == 0 ? pick(21) - 10 : 0};
    const Rect fill(pick(60) - 20, pick(60) - 20, 40 + pick(140), 30 + pick(110));
    // Qt code narrowing the painter's clip before the fill (in the other paint the DC's clip).
    const bool qtClip = pick(6) == 0;
    const QRect narrowed(pick(50), pick(40), 40 + pick(80), 30 + pick(60));
    const ARGB fillColour = pick(6) == 0 ? 0x80FF0000u : 0xFF000000u | static_cast<ARGB>(rng() & 0xFFFFFF);
    const bool smoothFill = pick(8) == 0;
    PointF pts[3];
    const int shape = pick(6);  // 0: turned a little, 1: whole pixels at 1:1, 2: less than a pixel
                                // across, else scaled in place
    // Less than a pixel across: inside the left half of one, which Qt then leaves unpainted.
    const double x0 = shape == 2 ? std::floor(uniform(-30, 100)) + uniform(0.15, 0.35) : uniform(-30, 100);
    const double y0 = uniform(-30, 80);
    const double w = shape == 2 ? uniform(-0.14, 0.14) : uniform(-150, 200), h = uniform(-100, 150);
    pts[0] = PointF(static_cast<REAL>(x0), static_cast<REAL>(y0));
    if (shape == 1) {
      pts[0] = PointF(static_cast<REAL>(std::floor(x0)), static_cast<REAL>(std::floor(y0)));
      pts[1] = PointF(pts[0].X + iw, pts[0].Y);
      pts[2] = PointF(pts[0].X, pts[0].Y + ih);
    } else {
      pts[1] = PointF(static_cast<REAL>(x0 + w), static_cast<REAL>(y0 + (shape == 0 ? 9 : 0)));
      pts[2] = PointF(static_cast<REAL>(x0), static_cast<REAL>(y0 + h));
    }
    const bool wholeSource = shape == 1 || pick(2) == 0;
    const RectF src =
        wholeSource
            ? RectF(0, 0, static_cast<REAL>(iw), static_cast<REAL>(ih))
            : RectF(static_cast<REAL>(uniform(-5, iw / 2.0)), static_cast<REAL>(uniform(-5, ih / 2.0)),
                    static_cast<REAL>(uniform(1, iw + 5)), static_cast<REAL>(uniform(1, ih + 5)));
    const int world = pick(5);  // 0: mirrored, 1: moved part of a pixel, else none
    const bool nearest = pick(4) == 0, smoothImage = pick(5) == 0, keyed = pick(10) == 0;
    // Mostly nothing between, as in a cell; anything else draws the fill before the image.
    const Between between = pick(2) == 0 ? kNothing : static_cast<Between>(pick(kCount));
    const int bx = pick(kW), by = pick(kH);

    auto paint = [&](bool onePainter, COLORREF& read) {
      return PaintedInWindow(window, [&](HDC dc) {
        auto* target = static_cast<QImage*>(SOWin::PaintDeviceOf(dc));
        ASSERT_EQ(target->format(), QImage::Format_RGB32);
        std::mt19937 noise(static_cast<unsigned>(round));
        for (int y = 0; y < target->height(); ++y) {
          auto* row = reinterpret_cast<QRgb*>(target->scanLine(y));
          for (int x = 0; x < target->width(); ++x) row[x] = 0xFF000000u | (noise() & 0xFFFFFF);
        }
        std::optional<SOWin::DCPaintScope> scope;
        if (onePainter && !clipFirst) scope.emplace(dc);
        IntersectClipRect(dc, paintClip.left, paintClip.top, paintClip.right, paintClip.bottom);
        if (onePainter && clipFirst) scope.emplace(dc);
        SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
        if (qtClip && scope)
          scope->Painter()->setClipRect(narrowed, Qt::IntersectClip);
        else if (qtClip)
          IntersectClipRect(dc, narrowed.left() - origin.x, narrowed.top() - origin.y,
                            narrowed.right() + 1 - origin.x, narrowed.bottom() + 1 - origin.y);
        {
          Graphics g(dc);
          if (smoothFill) g.SetSmoothingMode(SmoothingModeAntiAlias);
          SolidBrush brush{Color(fillColour)};
          g.FillRectangle(&brush, fill);
        }
        switch (between) {
          case kSetPixel:
            SetPixel(dc, bx, by, RGB(1, 200, 3));
            break;
          case kGetPixel:
            read = GetPixel(dc, bx, by);
            break;
          case kGdiFill: {
            HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
            const RECT r{bx, by, bx + 30, by + 20};
            FillRect(dc, &r, green);
            DeleteObject(green);
            break;
          }
          case kNarrowClip:
            IntersectClipRect(dc, bx / 2, by / 2, bx / 2 + 90, by / 2 + 70);
            break;
          case kQtScope: {
            // In device pixels inside the paint's clip: a scope's painter keeps the transform
            // and clip it was opened with.
            SOWin::DCPaintScope inner(dc);
            inner.Painter()->resetTransform();
            inner.Painter()->fillRect(QRect(paintClip.left + bx % 60, paintClip.top + by % 40, 25, 15),
                                      QColor(250, 250, 0));
            break;
          }
          case kLine: {
            Graphics g(dc);
            Pen pen(Color(255, 0, 90, 250), 3);
            g.DrawLine(&pen, bx, 0, kW - bx, kH);
            break;
          }
          default:
            break;
        }
        {
          Graphics g(dc);
          if (between == kClippedGraphics)
            g.SetClip(RectF(static_cast<REAL>(bx) / 2, static_cast<REAL>(by) / 2, 70, 50));
          if (world == 0) {
            Matrix m(-1, 0, 0, 1, kW, 0);
            g.SetTransform(&m);
          } else if (world == 1) {
            Matrix m(1, 0, 0, 1, 0.5f, 0.25f);
            g.SetTransform(&m);
          }
          g.SetInterpolationMode(nearest ? InterpolationModeNearestNeighbor
                                         : InterpolationModeHighQualityBicubic);
          if (smoothImage) g.SetSmoothingMode(SmoothingModeAntiAlias);
          ImageAttributes keys;
          keys.SetColorKey(Color(0, 0, 0, 0), Color(255, 40, 40, 40));
          g.DrawImage(&bmp, pts, 3, src.X, src.Y, src.Width, src.Height, UnitPixel, keyed ? &keys : nullptr);
        }
        scope.reset();
      });
    };
    COLORREF readCallByCall = 0, readThroughOne = 0;
    const QImage callByCall = paint(false, readCallByCall);
    const QImage throughOne = paint(true, readThroughOne);
    ASSERT_EQ(callByCall.size(), QSize(kW, kH)) << "round " << round;
    const Difference d = Compare(callByCall, throughOne);
    if ((d.count != 0 || readThroughOne != readCallByCall) && ++failed == 1)
      ADD_FAILURE() << "round " << round << " of seed " << kSeed << ": " << d << "; read " << std::hex
                    << readThroughOne << ", call by call " << readCallByCall << std::dec << "; image kind "
                    << kind << " " << iw << "x" << ih << ", shape " << shape << ", world " << world
                    << ", between " << between << ", points " << pts[0].X << "," << pts[0].Y << " "
                    << pts[1].X << "," << pts[1].Y << " " << pts[2].X << "," << pts[2].Y << ", source "
                    << src.X << "," << src.Y << " " << src.Width << "x" << src.Height << ", fill " << fill.X
                    << "," << fill.Y << " " << fill.Width << "x" << fill.Height;
  }
  EXPECT_EQ(failed, 0) << "rounds of " << kRounds << " whose paints differ";
  DestroyWindow(window);
}

// Painted copies belong to their bitmap: two live bitmaps with the same number of changes, drawn
// scaled in turn, each show their own pixels.
TEST_F(Painting, IndexedBitmapsKeepTheirOwnPaintedCopies) {
  auto filled = [](BYTE index, int side = 4) {
    auto bmp = std::make_unique<Bitmap>(side, side, PixelFormat8bppIndexed);
    BitmapData data;
    EXPECT_EQ(bmp->LockBits(nullptr, ImageLockModeWrite, PixelFormat8bppIndexed, &data), Ok);
    for (int y = 0; y < side; ++y) std::memset(static_cast<BYTE*>(data.Scan0) + y * data.Stride, index, side);
    bmp->UnlockBits(&data);
    return bmp;
  };
  auto drawnGrey = [](Bitmap& bmp) {
    DibCanvas canvas(8, 8);
    uint32_t* const bits = canvas.bits;
    HDC mem = canvas.mem;
    {
      Graphics g(mem);
      g.SetInterpolationMode(InterpolationModeNearestNeighbor);
      g.DrawImage(&bmp, 0, 0, 8, 8);
    }
    const int grey = static_cast<int>(bits[3 * 8 + 3] & 0xFF);
    return grey;
  };
  auto dark = filled(10), light = filled(200);
  EXPECT_EQ(drawnGrey(*dark), 10);
  EXPECT_EQ(drawnGrey(*light), 200);
  EXPECT_EQ(drawnGrey(*dark), 10);
  dark.reset();
  auto next = filled(99);
  EXPECT_EQ(drawnGrey(*next), 99);
  EXPECT_EQ(drawnGrey(*light), 200);

  // More large bitmaps than the copies may hold: copies give their memory to newer ones, and
  // every bitmap, drawn again, still shows its own pixels.
  std::vector<std::unique_ptr<Bitmap>> large;
  for (BYTE i = 0; i < 6; ++i) large.push_back(filled(static_cast<BYTE>(30 + 20 * i), 2048));
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 6; ++i) {
      const int k = round ? 5 - i : i;
      EXPECT_EQ(drawnGrey(*large[k]), 30 + 20 * k) << "round " << round << ", bitmap " << k;
    }
  EXPECT_EQ(drawnGrey(*light), 200);
}

// Files read the way QImage reads them, whichever decoder the PNG signature picks: every PNG
// layout, other formats, a PNG named otherwise, another format named .png, a broken PNG.
TEST_F(Painting, ImageFilesReadAsQtReadsThem) {
  QImage argb(7, 5, QImage::Format_ARGB32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) argb.setPixel(x, y, qRgba(x * 30, y * 50, 90, x == y ? 0 : 40 + x * 30));
  QImage deep = argb.convertToFormat(QImage::Format_RGBA64);
  deep.setPixelColor(1, 1, QColor::fromRgba64(0x1234, 0xfedc, 0x0101, 0x8000));
  struct Case {
    const char* name;
    QImage image;
    const char* format;
  };
  const Case cases[] = {
      {"argb.png", argb, "PNG"},
      {"rgb.png", argb.convertToFormat(QImage::Format_RGB32), "PNG"},
      {"grey.png", argb.convertToFormat(QImage::Format_Grayscale8), "PNG"},
      {"palette.png", argb.convertToFormat(QImage::Format_Indexed8), "PNG"},
      {"deep.png", deep, "PNG"},
      {"png-named.bmp", argb, "PNG"},
      {"picture.bmp", argb, "BMP"},
      {"bmp-named.png", argb, "BMP"},
      {"photo.jpg", argb.convertToFormat(QImage::Format_RGB32), "JPEG"},
  };
  for (const Case& c : cases) {
    const QString path = QString::fromStdString((dir / c.name).string());
    ASSERT_TRUE(c.image.save(path, c.format)) << c.name;
    const QImage read = SOWin::ReadImageFile(path), qt(path);
    EXPECT_FALSE(read.isNull()) << c.name;
    EXPECT_EQ(read.format(), qt.format()) << c.name;
    EXPECT_TRUE(read == qt) << c.name;
  }
  // The first 40 bytes of a PNG: the signature, then a cut header.
  const QString whole = QString::fromStdString((dir / "argb.png").string());
  const QString cut = QString::fromStdString((dir / "cut.png").string());
  QFile::copy(whole, cut);
  QFile(cut).resize(40);
  EXPECT_TRUE(SOWin::ReadImageFile(cut).isNull());
  EXPECT_TRUE(SOWin::ReadImageFile(QString::fromStdString((dir / "missing.png").string())).isNull());
}
