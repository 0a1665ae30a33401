/*
 * Four drawing tools for an image cell, each reading the shown image through its host's data
 * object and drawing over the cell with GDI+. VALUE shows the stored value of the pixel under a
 * held button, RULER a centimetre scale at the right edge, OVERLAY the image's overlay planes
 * under the same turn, pan and zoom as the image, and LOC the line where a reference image's plane
 * cuts the shown one. Each Draw returns at once without a host, so SetHost must come first. VALUE
 * alone takes mouse messages: it stores the pointer and asks the host to repaint, and the readout
 * appears in the next Draw. LOC keeps the reference plane set by SetLocationLine and tests it
 * against each image it is drawn on.
 */
#include "SOPluginBasic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DcmImageInputData.h"
#include "ISODcmObject.h"
#include "ISOImageObject.h"
#include "ISOOverlayMgr.h"
#include "LumexaModule.h"
#include "SODcmImageProject.h"
#include "SOGdiPlus.h"
#include "SOImageObject.h"

// ---- VALUE ------------------------------------------------------------------------------

bool SOPluginValue::OnMessage(UINT msg, WPARAM, LPARAM lParam) {
  // Without an image there is nothing to read, so the message is not taken and other handlers may
  // use it.
  if (!host_ || !host_->GetDataObject()) return false;
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  switch (msg) {
    case WM_LBUTTONDOWN:
      // The position is stored on every message, taken or not, so Draw always maps the latest
      // pointer.
      x_ = x, y_ = y;
      pressed_ = true;
      host_->UpdateScreen();
      return true;
    // Moves repaint only while the button is held, so the readout follows the pointer during a
    // drag and costs nothing otherwise.
    case WM_MOUSEMOVE:
      x_ = x, y_ = y;
      if (!pressed_) return false;
      host_->UpdateScreen();
      return true;
    case WM_LBUTTONUP:
      x_ = x, y_ = y;
      if (!pressed_) return false;
      // Clearing pressed_ before the repaint makes Draw return early, which removes the readout.
      pressed_ = false;
      host_->UpdateScreen();
      return true;
    default:
      return false;
  }
}

HCURSOR SOPluginValue::GetCursor() {
  return LumexaCursor(111);
}

// Read from the frame's pixel record in its own format, inside its buffer only.
std::wstring SOPluginValue::ValueText(ISOImageObject* image, int ix, int iy) {
  // Rows and columns are checked first, then the byte count, so a record shorter than rows x
  // columns gives empty text rather than a read past its end. Example: 512 columns and pixel (3,
  // 2) give index 2 * 512 + 3 = 1027; a GRAY16 read takes bytes 2054 and 2055 and needs size of at
  // least 2056.
  DcmImageInputData* record = image ? image->GetOriginalImagePixelData() : nullptr;
  if (!record || ix < 0 || iy < 0 || ix >= record->columns || iy >= record->rows) return {};
  const size_t index = static_cast<size_t>(iy) * record->columns + ix;
  const unsigned char* bytes = record->data.data;
  const size_t size = record->data.count;
  wchar_t text[48] = {};
  switch (record->type) {
    case DCM_PIXEL_GRAY16: {
      if ((index + 1) * 2 > size) return {};
      // memcpy avoids an unaligned read; the two bytes are taken as a signed 16-bit value in host
      // byte order.
      short v = 0;
      std::memcpy(&v, bytes + index * 2, 2);
      std::swprintf(text, 48, L"Value: %d", static_cast<int>(v));
      break;
    }
    case DCM_PIXEL_RGB24:
      if ((index + 1) * 3 > size) return {};
      std::swprintf(text, 48, L"Value: %d,%d,%d", bytes[index * 3], bytes[index * 3 + 1], bytes[index * 3 + 2]);
      break;
    case DCM_PIXEL_ARGB32:
      // Bytes 1 to 3 of each four are printed and byte 0 is left out.
      if ((index + 1) * 4 > size) return {};
      std::swprintf(text, 48, L"Value: %d,%d,%d", bytes[index * 4 + 1], bytes[index * 4 + 2], bytes[index * 4 + 3]);
      break;
    // Any other format gives no text, so Draw shows nothing.
    default:
      return {};
  }
  return text;
}

void SOPluginValue::Draw(HDC hdc, RECT) {
  ISOImageObject* image = host_ ? host_->GetDataObject() : nullptr;
  if (!pressed_ || !image) return;
  const double screen[2] = {static_cast<double>(x_), static_cast<double>(y_)};
  double pixel[2] = {0, 0};
  if (!host_->ScreenToImageCoords(screen, pixel)) return;
  // The casts below truncate toward zero, which would turn -0.5 into pixel 0, so negative
  // coordinates are rejected here first.
  if (pixel[0] < 0 || pixel[1] < 0) return;
  const std::wstring text = ValueText(image, static_cast<int>(pixel[0]), static_cast<int>(pixel[1]));
  if (text.empty()) return;
  Gdiplus::Graphics g(hdc);
  Gdiplus::Font font(L"Microsoft YaHei", 14, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  Gdiplus::RectF bounds;
  // The text is measured in a 100 x 50 layout box, and the box is moved 10 pixels right of and
  // below the pointer and filled before the text is drawn on it.
  g.MeasureString(text.c_str(), -1, &font, Gdiplus::RectF(0, 0, 100, 50), nullptr, &bounds);
  bounds.X += x_ + 10;
  bounds.Y += y_ + 10;
  Gdiplus::SolidBrush box(Gdiplus::Color(0xFF00FFCC));
  g.FillRectangle(&box, bounds);
  Gdiplus::SolidBrush ink(Gdiplus::Color(0xFFFF0000));
  g.DrawString(text.c_str(), -1, &font, bounds, nullptr, &ink);
}

// ---- RULER ------------------------------------------------------------------------------

bool SOPluginRuler::Scale(int height, double mm, double& pixelsPerCm, int& ticks) {
  // The !(mm > 0) form also rejects a NaN length.
  if (height <= 0 || !(mm > 0)) return false;
  pixelsPerCm = height / mm * 10;
  // Ten centimetres are shown when they take at most two thirds of the height, else five. Example:
  // height 600 showing 300 mm gives 20 px/cm, and 200 <= 400 gives 10; height 600 showing 100 mm
  // gives 60 px/cm, and 600 > 400 gives 5.
  ticks = static_cast<int>(pixelsPerCm * 10) <= (2 * height) / 3 ? 10 : 5;
  return true;
}

void SOPluginRuler::Draw(HDC hdc, RECT r) {
  ISOImageObject* image = host_ ? host_->GetDataObject() : nullptr;
  // A zero-height rectangle has no scale to draw.
  if (!enabled_ || !image || r.bottom == r.top) return;
  const int w = std::abs(r.right - r.left);
  const int h = std::abs(r.bottom - r.top);
  // The right edge's top and bottom are mapped to image pixels, so the millimetres the full height
  // spans follow the image's zoom and rotation.
  const double top[2] = {static_cast<double>(r.right), static_cast<double>(r.top)};
  const double bottom[2] = {static_cast<double>(r.right), static_cast<double>(r.bottom)};
  double a[2], b[2];
  // Without both ends in image pixels there is no length to show.
  if (!host_->ScreenToImageCoords(top, a) || !host_->ScreenToImageCoords(bottom, b)) return;
  const double* spacing = image->GetPixelSpacing();
  if (!spacing) return;
  // Row distance is scaled by spacing[0] and column distance by spacing[1]; their hypotenuse is
  // the length in millimetres.
  const double dy = std::fabs(a[1] - b[1]) * spacing[0];
  const double dx = std::fabs(a[0] - b[0]) * spacing[1];
  double p = 0;
  int n = 0;
  if (!Scale(h, std::sqrt(dy * dy + dx * dx), p, n)) return;
  const int mid = (r.top + r.bottom) / 2;
  // The tick stubs run from w/50 to w/80 in from the right edge and the pen is w/1024 wide (at
  // least 1), so the ruler scales with the cell.
  const int x0 = r.right - w / 50;
  const int x1 = r.right - w / 80;
  Gdiplus::Graphics g(hdc);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  const float penWidth = static_cast<float>(std::max(1, w / 1024));
  Gdiplus::Pen tick(Gdiplus::Color(static_cast<Gdiplus::ARGB>(tickColor_)), penWidth);
  // The ticks in one stroke: a film page draws some forty rulers.
  Gdiplus::GraphicsPath ticks;
  std::vector<int> ys;
  // Ticks are centred on the middle, one per centimetre at mid + (i - n/2) * p, so n centimetres
  // take n + 1 lines. Example: p 20, n 10 and mid 300 put ticks at 200, 220, …, 400.
  for (int i = 0; i <= n; ++i) {
    ys.push_back(static_cast<int>((i - n * 0.5) * p + mid));
    ticks.StartFigure();
    ticks.AddLine(static_cast<Gdiplus::REAL>(x0), static_cast<Gdiplus::REAL>(ys.back()),
                  static_cast<Gdiplus::REAL>(x1), static_cast<Gdiplus::REAL>(ys.back()));
  }
  g.DrawPath(&tick, &ticks);
  if (ys.size() > 1) {
    Gdiplus::Pen spine(Gdiplus::Color(static_cast<Gdiplus::ARGB>(spineColor_)), penWidth);
    g.DrawLine(&spine, x1, ys.front(), x1, ys.back());
  }
}

// ---- OVERLAY ----------------------------------------------------------------------------

void SOPluginOverlay::Draw(HDC hdc, RECT r) {
  ISOImageObject* image = host_ ? host_->GetDataObject() : nullptr;
  // Overlays need the DICOM object behind the image as well as its overlay manager.
  if (!enabled_ || !image || !image->GetDcmObject()) return;
  ISOOverlayMgr* overlays = image->GetOverlayMgr();
  if (!overlays) return;
  std::vector<SOOverlay*> planes;
  for (int i = 0; i < overlays->GetCount(); ++i) {
    SOOverlay* o = overlays->GetOverlayAt(i);
    // Planes with no rows or columns are left out.
    if (o && o->rows > 0 && o->columns > 0) planes.push_back(o);
  }
  const int columns = image->GetColumns();
  const int rows = image->GetRows();
  if (planes.empty() || columns <= 0 || rows <= 0) return;
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const SOImagePresentationState& state = image->GetImagePresentationState();
  Gdiplus::Graphics g(hdc);
  // Turned, mirrored and stretched about the rectangle's centre, as the image is.
  const float cx = r.left + w * 0.5f, cy = r.top + h * 0.5f;
  // Together with the prepended translation, a point p maps to M(p - centre) + centre + (w * panX,
  // h * panY), with pan given as a fraction of the rectangle.
  Gdiplus::Matrix world(state.matrix.m00, state.matrix.m01, state.matrix.m10, state.matrix.m11,
                        w * state.panX + cx, h * state.panY + cy);
  world.Translate(-cx, -cy, Gdiplus::MatrixOrderPrepend);
  g.SetTransform(&world);
  const int zw = static_cast<int>(w * state.zoom);
  const int zh = static_cast<int>(state.zoom * h);
  // Fitted as the image is: the corrected picture, drawn here over the correction.
  const double stretch = SOImageObject::DrawnPixelAspect(state.matrix);
  const double aspect = columns * stretch / rows;
  int dw = 0, dh = 0;
  // The picture is fitted inside the zoomed box zw x zh, keeping the corrected aspect: when the
  // box is narrower than the image its width fills, else its height. Example: zoom 1, a 400 x 300
  // box, a 512 x 256 image and stretch 1 give aspect 2 > 1.33, so dw is 400 and dh is 200.
  if (zw > 0 && zh > 0) {
    if (static_cast<double>(zw) / zh < aspect) {
      dw = static_cast<int>(zw / stretch);
      dh = static_cast<int>(zw / aspect);
    } else {
      dw = static_cast<int>(aspect * zh / stretch);
      dh = zh;
    }
  }
  Gdiplus::ImageAttributes attributes;
  // Mirrored tiling at the edges keeps the bicubic filter from blending the border with pixels
  // outside the bitmap.
  attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY, Gdiplus::Color(0xFF000000));
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  // The zoomed box is centred in the rectangle, and then the fitted picture is centred in the box.
  const float x = r.left + (w - zw) / 2 + (zw - dw) * 0.5f;
  const float y = r.top + (h - zh) / 2 + (zh - dh) * 0.5f;
  for (SOOverlay* o : planes) {
    // Each plane gets its own image-sized bitmap, cleared row by row because Stride can be more
    // than columns * 4.
    Gdiplus::Bitmap bitmap(columns, rows, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::BitmapData data{};
    const Gdiplus::Rect all(0, 0, columns, rows);
    // A plane whose bitmap cannot be locked is skipped, and the others are still drawn.
    if (bitmap.LockBits(&all, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &data) != Gdiplus::Ok) continue;
    auto* base = static_cast<unsigned char*>(data.Scan0);
    for (int y0 = 0; y0 < rows; ++y0) std::memset(base + y0 * data.Stride, 0, static_cast<size_t>(columns) * 4);
    const size_t bytes = o->plane.count;
    for (int pr = 0; pr < o->rows; ++pr) {
      // Rows and columns are tested apart: a bit past the right edge must not wrap into the
      // next row.
      const int ir = o->originRow - 1 + pr;
      if (ir < 0 || ir >= rows) continue;
      for (int pc = 0; pc < o->columns; ++pc) {
        // The plane holds one byte per overlay bit, row by row over its own rows and columns;
        // indices past the stored bytes are skipped.
        const size_t at = static_cast<size_t>(pr) * o->columns + pc;
        if (at >= bytes || !o->plane.data[at]) continue;
        // Origins count from 1, so an origin of (1, 1) puts plane cell (0, 0) on image pixel (0,
        // 0).
        const int ic = o->originColumn - 1 + pc;
        if (ic < 0 || ic >= columns) continue;
        // The plane's colour is copied as four raw bytes into the locked ARGB pixel.
        const uint32_t color = o->color;
        std::memcpy(base + ir * data.Stride + ic * 4, &color, 4);
      }
    }
    bitmap.UnlockBits(&data);
    g.DrawImage(&bitmap, Gdiplus::RectF(x, y, static_cast<float>(dw), static_cast<float>(dh)), 0, 0,
                static_cast<float>(columns), static_cast<float>(rows), Gdiplus::UnitPixel, &attributes);
  }
}

// ---- LOC --------------------------------------------------------------------------------

namespace {

// The plane of an image object's frame; false without an orientation of its own.
bool ProjectOf(ISOImageObject* image, SODcmImageProject& project) {
  ISODcmObject* object = image ? image->GetDcmObject() : nullptr;
  if (!object) return false;
  auto* own = dynamic_cast<SOImageObject*>(image);
  // The frame comes from the SOImageObject when image is one, else frame 0 is used.
  const int frame = own ? static_cast<int>(own->GetFrameIndex()) : 0;
  if (!object->GetImageOrientationPatient(project.orientation, frame)) return false;
  if (!object->GetImagePositionPatient(project.position, frame)) return false;
  double spacing[2] = {1, 1};
  // project.spacing is left as it is unless the object gives two positive spacings.
  if (object->GetPixelSpacing(spacing, frame) && spacing[0] > 0 && spacing[1] > 0) {
    project.spacing[0] = spacing[0];
    project.spacing[1] = spacing[1];
  }
  project.rows = image->GetRows();
  project.columns = image->GetColumns();
  return true;
}

std::string Attribute(ISODcmObject* object, unsigned long tag) {
  std::string value;
  // Empty when the object is null or does not give the attribute.
  return object && object->GetAttributeValue(tag, value) ? value : std::string();
}

// The angle between two plane normals, folded into 0..90 degrees.
double PlaneAngle(const SOPoint3F& a, const SOPoint3F& b) {
  const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  const double lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  // A zero-length normal gives 0, which fails the test in LineOn that needs more than 75.
  if (la == 0 || lb == 0) return 0;
  // Clamping keeps rounding from pushing the cosine past ±1, where acos would give NaN.
  const double c = std::clamp((a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb), -1.0, 1.0);
  double degrees = std::acos(c) * 180.0 / M_PI;
  // Example: normals 100 degrees apart fold to 80.
  if (degrees > 90) degrees = 180 - degrees;
  return degrees;
}

}  // namespace

bool SOPluginLoc::SetLocationLine(ISOImageObject* reference) {
  // With no line set and a null reference there is nothing to clear, so nothing is repainted.
  if (!reference && study_.empty()) return false;
  // The old line is dropped first: a reference that fails any step below leaves no line, and an
  // empty study_ is what marks that.
  study_.clear();
  frameOfReference_.clear();
  ISODcmObject* object = reference ? reference->GetDcmObject() : nullptr;
  SODcmImageProject project;
  // The reference needs attribute 0x7FE00010 and a plane. Its corner pixels (0, 0) to (columns -
  // 1, rows - 1) and its normal go to patient space, and the study and frame of reference are
  // stored only when all five mappings succeed.
  if (object && object->AttributeExists(0x7FE00010) && ProjectOf(reference, project)) {
    const float cx = static_cast<float>(project.columns) - 1;
    const float cy = static_cast<float>(project.rows) - 1;
    const SOPointF corners[4] = {{0, 0}, {cx, 0}, {0, cy}, {cx, cy}};
    bool ok = project.ImageNormalVector(normal_);
    for (int i = 0; i < 4 && ok; ++i) ok = project.ImageToPatientCoords(corners[i], corners_[i]);
    if (ok) {
      const char* study = object->GetStudyInstanceUID();
      study_ = study ? study : "";
      frameOfReference_ = Attribute(object, 0x00200052);
    }
  }
  // The repaint shows the new line or removes the old one.
  if (host_) host_->UpdateScreen();
  return !study_.empty();
}

bool SOPluginLoc::LineOn(ISOImageObject* image, SOPointF& from, SOPointF& to) const {
  ISODcmObject* object = image ? image->GetDcmObject() : nullptr;
  if (!object || study_.empty()) return false;
  const char* study = object->GetStudyInstanceUID();
  if (!study || study_ != study) return false;
  const std::string frame = Attribute(object, 0x00200052);
  // A frame of reference must match only when both sides have one; an empty one on either side is
  // accepted.
  if (!frameOfReference_.empty() && !frame.empty() && frame != frameOfReference_) return false;
  SODcmImageProject project;
  SOPoint3F normal;
  if (!ProjectOf(image, project) || !project.ImageNormalVector(normal)) return false;
  // Only planes more than 75 degrees apart, that is close to perpendicular, get a line.
  if (!(PlaneAngle(normal_, normal) > 75)) return false;
  SOPointF c[4];
  for (int i = 0; i < 4; ++i) {
    // Any reference corner that cannot be projected into this image's pixels drops the line.
    if (!project.PatientToImageCoords(corners_[i], c[i])) return false;
  }
  auto mid = [](const SOPointF& a, const SOPointF& b) { return SOPointF{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
  const SOPointF top = mid(c[0], c[1]), bottom = mid(c[2], c[3]);
  const SOPointF left = mid(c[0], c[2]), right = mid(c[1], c[3]);
  auto length = [](const SOPointF& a, const SOPointF& b) { return std::hypot(a.x - b.x, a.y - b.y); };
  // The line runs along the longer of the two mid-lines of the projected reference. Example:
  // corners at (10,50), (200,52), (10,54) and (200,56) give a top-bottom length of 4 and a
  // left-right length of 190, so the line runs from (200,54) to (10,52).
  if (length(top, bottom) > length(left, right)) {
    from = top, to = bottom;
  } else {
    from = right, to = left;
  }
  return true;
}

void SOPluginLoc::Draw(HDC hdc, RECT) {
  ISOImageObject* image = host_ ? host_->GetDataObject() : nullptr;
  SOPointF from, to, a, b;
  if (!enabled_ || !LineOn(image, from, to)) return;
  if (!host_->ImageToScreenCoords(from, a) || !host_->ImageToScreenCoords(to, b)) return;
  Gdiplus::Graphics g(hdc);
  g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  // A 3-pixel line is drawn under a 1-pixel line of another colour, so the line shows over light
  // and dark pixels alike.
  Gdiplus::Pen shadow(Gdiplus::Color(0x80796D15), 3);
  g.DrawLine(&shadow, a.x, a.y, b.x, b.y);
  Gdiplus::Pen line(Gdiplus::Color(0xFFCCB404), 1);
  g.DrawLine(&line, a.x, a.y, b.x, b.y);
}
