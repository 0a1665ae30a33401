/*
 * Holds one frame's view: its DICOM binding, presentation state, graphic manager and coordinate
 * maps, all in the shared m_ members. Each state change raises the data-update event and, when
 * notify is set, its specific event. Window, invert and palette changes also mark the bitmaps
 * stale through ActiveUpdateBitmapFlag. Zoom, pan and turns only raise events, because painting
 * applies them. Geometry is built from GetAffineMatrix and BitmapShift, and callbacks are told
 * through Trigger over a copy of the list.
 */
#include "SOImageObject.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "IImageData.h"
#include "ISODcmObject.h"
#include "SOGraphicMgr.h"
#include "SOImageObjectMembers.h"
#include "SODcmUtil.h"
#include "SOMatrixProc.h"

SOImageObject::SOImageObject() : m_(std::make_unique<SOImageObjectMembers>()) {
  // The graphic manager gets this object so that it can reach the image's geometry and data.
  m_->graphicMgr = std::make_unique<SOGraphicMgr>();
  m_->graphicMgr->SetImageObject(this);
  SOMatrixProc::Reset(m_->state.matrix);
}

SOImageObject::~SOImageObject() = default;

ISODcmObject* SOImageObject::GetDcmObject() {
  return m_->dcmObject;
}

const SOImagePresentationState& SOImageObject::GetImagePresentationState() {
  return m_->state;
}

SOImagePresentationState& SOImageObject::State() {
  return m_->state;
}

std::unique_ptr<DcmImageInputData>& SOImageObject::OriginalRecord() {
  return m_->original;
}

unsigned long SOImageObject::GetFrameIndex() const {
  return m_->frame;
}

SOGraphicMgr* SOImageObject::GetGraphicManager() {
  return m_->graphicMgr.get();
}

ISOGraphicMgr* SOImageObject::GetGraphicMgr() {
  return m_->graphicMgr.get();
}

ISOOverlayMgr* SOImageObject::GetOverlayMgr() {
  return &m_->overlayMgr;
}

void SOImageObject::SetDcmObject(ISODcmObject* object, unsigned long frame) {
  // The caches go only when the object or frame changes; rebinding the same pair keeps the decoded
  // pixels but still resets the state.
  if (object != m_->dcmObject || frame != m_->frame) DiscardPixelCaches();
  m_->dcmObject = object;
  m_->frame = frame;
  ResetImagePresentationState();
}

bool SOImageObject::HoldsPixels() const {
  return m_->original != nullptr;
}

void SOImageObject::DiscardPixelCaches() {
  m_->primary.reset();
  m_->origin.reset();
  m_->zoomed.reset();
  m_->original.reset();
  ActiveUpdateBitmapFlag();
}

void SOImageObject::ActiveUpdateBitmapFlag() {
  m_->primaryStale = m_->originStale = true;
}

void SOImageObject::ResetImagePresentationState() {
  SOImagePresentationState& s = m_->state;
  s.invert = false;
  SOMatrixProc::Reset(s.matrix);
  s.windowWidth = s.windowCenter = 0;
  s.zoom = 1;
  s.panX = s.panY = 0;
  s.palette = SOColorPaletteGray;
  const double* spacing = GetPixelSpacing();
  // The pixel-aspect correction: m00 is multiplied by the column-to-row spacing ratio, so spacing
  // {0.5, 1.0} draws columns twice as wide.
  if (spacing && spacing[0] != 0 && spacing[1] != 0)
    s.matrix.m00 = static_cast<float>(s.matrix.m00 * (spacing[1] / spacing[0]));
  // A stored width of 0 or less keeps 0/0, the automatic window.
  if (m_->dcmObject && m_->dcmObject->GetWindowWidth() > 0) {
    s.windowCenter = m_->dcmObject->GetWindowCenter();
    s.windowWidth = m_->dcmObject->GetWindowWidth();
  }
  ActiveUpdateBitmapFlag();
  TriggerImageObjectDataUpdateEvent();
}

void SOImageObject::SetZoom(float zoom, bool notify) {
  // Zoom is clamped to 0.1 to 20, so 30 becomes 20; an unchanged zoom raises no events.
  double clamped = std::clamp(static_cast<double>(zoom), 0.1, 20.0);
  zoom = static_cast<float>(clamped);
  if (zoom == m_->state.zoom) return;
  m_->state.zoom = zoom;
  TriggerImageObjectDataUpdateEvent();
  if (notify) TriggerImageOjbectZoomUpdateEvent();
}

void SOImageObject::SetRotate(bool anticlockwise, bool notify) {
  // Turns and flips have no unchanged case, so every call raises events.
  if (anticlockwise)
    SOMatrixProc::RotateAntiCW(m_->state.matrix);
  else
    SOMatrixProc::RotateCW(m_->state.matrix);
  TriggerImageObjectDataUpdateEvent();
  if (notify) TriggerImageOjbectRotateUpdateEvent(anticlockwise);
}

void SOImageObject::SetFlipX(bool notify) {
  SOMatrixProc::FlipX(m_->state.matrix);
  TriggerImageObjectDataUpdateEvent();
  if (notify) TriggerImageOjbectFlipXUpdateEvent();
}

void SOImageObject::SetFlipY(bool notify) {
  SOMatrixProc::FlipY(m_->state.matrix);
  TriggerImageObjectDataUpdateEvent();
  if (notify) TriggerImageOjbectFlipYUpdateEvent();
}

void SOImageObject::SetPan(float x, float y, bool notify) {
  if (x == m_->state.panX && y == m_->state.panY) return;
  m_->state.panX = x;
  m_->state.panY = y;
  TriggerImageObjectDataUpdateEvent();
  if (notify) TriggerImageOjbectPanUpdateEvent();
}

void SOImageObject::SetWW(double center, double width, bool notify) {
  // The width is floored at 1, so this call never stores the automatic window: SetWW(40, 0) stores
  // 40/1, which is why FollowWW sends widths below 1 to ResetWW.
  width = std::max(width, 1.0);
  if (center == m_->state.windowCenter && width == m_->state.windowWidth) return;
  m_->state.windowCenter = center;
  m_->state.windowWidth = width;
  ActiveUpdateBitmapFlag();
  TriggerImageObjectDataUpdateEvent();
  if (notify) TriggerImageOjbectWWUpdateEvent();
}

void SOImageObject::Inverse() {
  m_->state.invert = !m_->state.invert;
  ActiveUpdateBitmapFlag();
  TriggerImageObjectDataUpdateEvent();
}

void SOImageObject::SetColorPalette(SOColorPalette palette) {
  if (palette == m_->state.palette) return;
  m_->state.palette = palette;
  ActiveUpdateBitmapFlag();
  TriggerImageObjectDataUpdateEvent();
}

void SOImageObject::ResetWW() {
  if (m_->dcmObject && m_->dcmObject->GetWindowWidth() > 0) {
    SetWW(m_->dcmObject->GetWindowCenter(), m_->dcmObject->GetWindowWidth(), true);
    return;
  }
  // Without a stored window the default is the automatic one, which a width of 0 stands for.
  SOImagePresentationState& s = m_->state;
  // Already automatic: no events.
  if (s.windowCenter == 0 && s.windowWidth == 0) return;
  s.windowCenter = s.windowWidth = 0;
  ActiveUpdateBitmapFlag();
  TriggerImageObjectDataUpdateEvent();
  TriggerImageOjbectWWUpdateEvent();
}

void SOImageObject::FollowWW(double center, double width) {
  if (width < 1)
    ResetWW();
  else
    WW(center, width);
}

bool SOImageObject::GetShownWindow(double& center, double& width) {
  const SOImagePresentationState& s = m_->state;
  // A width of 1 or more is an explicit window; 0 means automatic.
  if (s.windowWidth >= 1) {
    center = s.windowCenter;
    width = s.windowWidth;
    return true;
  }
  DcmImageInputData* record = GetOriginalImagePixelData();
  // The automatic window is worked out over the decoded record; the result is false without a
  // record.
  return record && SODcmUtil::GetAutomaticWindow(*record, center, width);
}

void SOImageObject::ResetTransfer() {
  if (!m_->dcmObject) return;
  // This reset also drops the pixel-aspect correction that ResetImagePresentationState applied.
  SOMatrixProc::Reset(m_->state.matrix);
  TriggerImageObjectDataUpdateEvent();
}

void SOImageObject::SetSelected(bool selected) {
  if (selected == m_->selected) return;
  m_->selected = selected;
  TriggerImageObjectDataUpdateEvent();
}

bool SOImageObject::IsSelected() {
  return m_->selected;
}

unsigned short SOImageObject::GetColumns() const {
  return m_->dcmObject ? m_->dcmObject->GetColumns() : 0;
}

unsigned short SOImageObject::GetRows() const {
  return m_->dcmObject ? m_->dcmObject->GetRows() : 0;
}

const double* SOImageObject::GetImageOrientationPatient() {
  return m_->dcmObject ? m_->dcmObject->GetImageOrientationPatient() : nullptr;
}

const double* SOImageObject::GetImagePositionPatient() {
  return m_->dcmObject ? m_->dcmObject->GetImagePositionPatient() : nullptr;
}

const double* SOImageObject::GetPixelSpacing() {
  return m_->dcmObject ? m_->dcmObject->GetPixelSpacing() : nullptr;
}

short* SOImageObject::GetPixelData() {
  IImageData* data = m_->dcmObject ? m_->dcmObject->GetImageData() : nullptr;
  // Null without an object or image data.
  return data ? data->GetFramePixelData(static_cast<int>(m_->frame)) : nullptr;
}

void SOImageObject::UpdateImage() {
  ActiveUpdateBitmapFlag();
  // The resampled record no longer matches the new pixels, so it is dropped; the other bitmaps are
  // only marked stale.
  m_->zoomed.reset();
  // One paint per update: the window showing the image repaints on the data event.
  m_->graphicMgr->CalculateGraphics();
  TriggerImageObjectDataUpdateEvent();
}

void SOImageObject::RegisterCallback(ISOImageObjectCallback* callback) {
  auto& list = m_->callbacks;
  // Null and duplicate registrations are ignored.
  if (callback && std::find(list.begin(), list.end(), callback) == list.end()) list.push_back(callback);
}

void SOImageObject::UnRegisterCallback(ISOImageObjectCallback* callback) {
  auto& list = m_->callbacks;
  auto found = std::find(list.begin(), list.end(), callback);
  if (found != list.end()) list.erase(found);
}

void SOImageObject::Trigger(unsigned int event, long parameter) {
  // A callback may register or unregister while it is told: those registered now are told. The
  // few an image has are held on the stack, as a linked drag tells every image of the series.
  const std::vector<ISOImageObjectCallback*>& registered = m_->callbacks;
  std::array<ISOImageObjectCallback*, 8> few;
  std::vector<ISOImageObjectCallback*> many;
  ISOImageObjectCallback* const* told = few.data();
  // Up to 8 callbacks are copied into the array and more into the vector; count is taken before
  // the loop, so registrations made during it are not told.
  const size_t count = registered.size();
  if (count <= few.size())
    std::copy(registered.begin(), registered.end(), few.begin());
  else
    told = (many = registered).data();
  for (size_t i = 0; i < count; ++i) told[i]->OnImageObjectUpdated(this, event, parameter);
}

void SOImageObject::TriggerImageObjectDataUpdateEvent() {
  Trigger(SOImageDataUpdated, 0);
}
void SOImageObject::TriggerImageOjbectWWUpdateEvent() {
  Trigger(SOImageWWUpdated, 0);
}
void SOImageObject::TriggerImageOjbectZoomUpdateEvent() {
  Trigger(SOImageZoomUpdated, 0);
}
void SOImageObject::TriggerImageOjbectPanUpdateEvent() {
  Trigger(SOImagePanUpdated, 0);
}
void SOImageObject::TriggerImageOjbectRotateUpdateEvent(bool anticlockwise) {
  // The parameter is 1 for anticlockwise and 0 otherwise.
  Trigger(SOImageRotateUpdated, anticlockwise ? 1 : 0);
}
void SOImageObject::TriggerImageOjbectFlipXUpdateEvent() {
  Trigger(SOImageFlipXUpdated, 0);
}
void SOImageObject::TriggerImageOjbectFlipYUpdateEvent() {
  Trigger(SOImageFlipYUpdated, 0);
}

float SOImageObject::DrawnPixelAspect(const SOMatrix2R2C& view) {
  // The absolute determinant is unchanged by turns and mirrors: a 90° turn gives 1, and m00 = 2
  // gives 2. A zero or non-finite value falls back to 1.
  const float area = std::fabs(view.m00 * view.m11 - view.m01 * view.m10);
  return area > 0 && std::isfinite(area) ? area : 1.0f;
}

void SOImageObject::GetAffineMatrix(SOMatrix3R3C& matrix, SORectF rect) {
  const float cols = GetColumns(), rows = GetRows();
  const float w = rect.width, h = rect.height;
  // The fit is of the picture as drawn: columns widened by the pixel-aspect correction.
  const float drawnCols = cols * DrawnPixelAspect(m_->state.matrix);
  float fitW = w, fitH = h;
  // Fits the drawn picture inside the rectangle: 512×256 pixels into 400×400 gives 400×200, and s0
  // = 400/512.
  if (cols > 0 && rows > 0 && w > 0 && h > 0) {
    float aspect = drawnCols / rows;
    if (aspect >= w / h) {
      fitW = w;
      fitH = std::trunc(w / aspect);
    } else {
      fitW = std::trunc(h * aspect);
      fitH = h;
    }
  }
  const float s0 = cols > 0 ? fitW / drawnCols : 1.0f;

  // Zoomed sizes whose parity differs from the fitted side's would put the image half a
  // pixel off the painted bitmap, so the zoom is nudged to the next size of equal parity.
  const float zoom = m_->state.zoom;
  // side is the smaller fitted side.
  const float side = fitH >= fitW ? fitW : fitH;
  const int t = static_cast<int>(side);
  const int u = static_cast<int>(zoom * side + 0.001f);
  float effective = zoom;
  // With side 200 and zoom 1.005, u is 201, whose parity differs from t's, so effective becomes
  // 202/200 = 1.01.
  if (t > 0 && (u % 2 != t % 2)) effective = static_cast<float>(u + 1) / t;
  const float s = effective * s0;

  const SOMatrix2R2C& m = m_->state.matrix;
  const float cx = cols / 2, cy = rows / 2;
  matrix.a11 = m.m00 * s;
  matrix.a12 = m.m01 * s;
  matrix.a13 = 0;
  matrix.a21 = m.m10 * s;
  matrix.a22 = m.m11 * s;
  matrix.a23 = 0;
  // The offset cancels the scaled, turned image centre, (m00·cx + m10·cy)·s, so that centre lands
  // at the rectangle's centre plus pan times the rectangle's size.
  matrix.a31 = cx - (m.m00 * cx + m.m10 * cy) * s + m_->state.panX * w + rect.x + (w - cols) / 2;
  matrix.a32 = cy - (m.m01 * cx + m.m11 * cy) * s + m_->state.panY * h + rect.y + (h - rows) / 2;
  matrix.a33 = 1;
}

bool SOImageObject::ImageToRenderRectCoords(const SORectF& rect, const SOPointF& image, SOPointF& render) {
  SOMatrix3R3C matrix;
  GetAffineMatrix(matrix, rect);
  // The forward map always succeeds.
  render = SOMatrixProc::Mul(matrix, image);
  return true;
}

bool SOImageObject::ImageToRenderRectCoords(const SORectF& rect, const double* image, double* render) {
  SOPointF out;
  ImageToRenderRectCoords(rect, SOPointF{static_cast<float>(image[0]), static_cast<float>(image[1])}, out);
  render[0] = out.x;
  render[1] = out.y;
  return true;
}

bool SOImageObject::RenderRectToImageCoords(const SORectF& rect, const SOPointF& render, SOPointF& image) {
  SOMatrix3R3C matrix;
  GetAffineMatrix(matrix, rect);
  // The map is singular when s is 0, for example with a zero-width rectangle, where fitW and so s0
  // are 0.
  if (!SOMatrixProc::Invert(matrix)) return false;
  image = SOMatrixProc::Mul(matrix, render);
  return true;
}

bool SOImageObject::RenderRectToImageCoords(const SORectF& rect, const double* render, double* image) {
  SOPointF out;
  if (!RenderRectToImageCoords(rect, SOPointF{static_cast<float>(render[0]), static_cast<float>(render[1])},
                               out))
    return false;
  image[0] = out.x;
  image[1] = out.y;
  return true;
}

namespace {

// The shift that keeps a turned image in the positive quadrant.
SOPointF BitmapShift(const SOMatrix2R2C& m, const DcmImageInputData& record) {
  // Only the far corner is turned; a 180° turn of a 100×50 image sends it to (-99, -49), so the
  // shift is (99, 49).
  SOPointF c = SOMatrixProc::Mul(m, SOPointF{record.columns - 1.0f, record.rows - 1.0f});
  return {c.x > 0 ? 0 : -c.x, c.y > 0 ? 0 : -c.y};
}

bool IsColorRecord(const DcmImageInputData& record) {
  return record.type == DCM_PIXEL_RGB24 || record.type == DCM_PIXEL_ARGB32;
}

}  // namespace

bool SOImageObject::ImageToBitmapCoords(const SOPointF& image, SOPointF& bitmap) {
  DcmImageInputData* record = GetOriginalImagePixelData();
  if (!record || record->rows == 0 || record->columns == 0) return false;
  // Colour records are not turned into the bitmap, so their bitmap and image coordinates are the
  // same.
  if (IsColorRecord(*record)) {
    bitmap = image;
    return true;
  }
  SOPointF d = BitmapShift(m_->state.matrix, *record);
  SOPointF p = SOMatrixProc::Mul(m_->state.matrix, image);
  bitmap = {p.x + d.x, p.y + d.y};
  return true;
}

bool SOImageObject::BitmapToImageCoords(const SOPointF& bitmap, SOPointF& image) {
  DcmImageInputData* record = GetOriginalImagePixelData();
  if (!record || record->rows == 0 || record->columns == 0) return false;
  if (IsColorRecord(*record)) {
    image = bitmap;
    return true;
  }
  SOPointF d = BitmapShift(m_->state.matrix, *record);
  SOMatrix2R2C inverse = m_->state.matrix;
  if (!SOMatrixProc::Invert(inverse)) return false;
  image = SOMatrixProc::Mul(inverse, SOPointF{bitmap.x - d.x, bitmap.y - d.y});
  return true;
}

bool SOImageObject::GetImageCornerPosition(double* topLeft, double* topRight, double* bottomLeft,
                                           double* bottomRight) {
  ISODcmObject* object = m_->dcmObject;
  if (!object) return false;
  const double* p = object->GetImagePositionPatient();
  const double* o = object->GetImageOrientationPatient();
  const double* ps = object->GetPixelSpacing();
  // The first three orientation values step along a row and scale with the columns times ps[1];
  // the last three step down a column and scale with the rows times ps[0].
  const double across = object->GetColumns() * ps[1], down = object->GetRows() * ps[0];
  for (int i = 0; i < 3; ++i) {
    // Any corner pointer may be null to skip that corner.
    if (topLeft) topLeft[i] = p[i];
    if (topRight) topRight[i] = p[i] + o[i] * across;
    if (bottomLeft) bottomLeft[i] = p[i] + o[3 + i] * down;
    if (bottomRight) bottomRight[i] = p[i] + o[i] * across + o[3 + i] * down;
  }
  return true;
}
