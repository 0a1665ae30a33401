// Pictures.

#include "UICommonControls.h"

#include "UIManager.h"
#include "internal/UIControlParts.h"
#include "internal/UIRender.h"

#include <QPainter>

namespace DuiLib {

using namespace CRenderEngine;
using namespace controlparts;

// ---- CPictureUI ----

CPictureUI::CPictureUI() = default;

// GetImageInfo's cached bitmap belongs to the picture, so it is freed here; the image itself goes
// with its unique_ptr.
CPictureUI::~CPictureUI() {
  if (m_hBitmap) DeleteObject(m_hBitmap);
}

const wchar_t* CPictureUI::GetClass() const {
  return L"Picture";
}

void* CPictureUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"Picture")) return this;
  return CControlUI::GetInterface(name);
}

// Decodes encoded bytes in any format Qt reads from memory; on null, empty or undecodable input it
// returns false and the current picture stays.
bool CPictureUI::SetPicture(const unsigned char* bytes, long length) {
  if (!bytes || length <= 0) return false;
  QImage image = QImage::fromData(bytes, int(length));
  if (image.isNull()) return false;
  Show(image);
  return true;
}

// A null bitmap clears the picture and counts as success; otherwise the bitmap's image is copied
// through Show, and the passed bitmap is neither kept nor freed here.
bool CPictureUI::SetPicture(HBITMAP bitmap) {
  if (!bitmap) {
    ClearPicture();
    return true;
  }
  QImage* image = SOWin::ImageOf(bitmap);
  if (!image || image->isNull()) return false;
  Show(*image);
  return true;
}

// The cached bitmap shows the old image, so it is dropped here; GetImageInfo builds a new one from
// this ARGB32 copy when asked.
void CPictureUI::Show(const QImage& image) {
  m_image = std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32));
  if (m_hBitmap) DeleteObject(m_hBitmap);
  m_hBitmap = nullptr;
  Invalidate();
}

void CPictureUI::ClearPicture() {
  m_image.reset();
  if (m_hBitmap) DeleteObject(m_hBitmap);
  m_hBitmap = nullptr;
  Invalidate();
}

bool CPictureUI::HasPicture() const {
  return m_image != nullptr;
}

SIZE CPictureUI::GetPictureSize() const {
  return m_image ? SIZE{m_image->width(), m_image->height()} : SIZE{};
}

// Built on first request and cached until the picture changes; the picture frees it, so callers
// must not delete it.
HBITMAP CPictureUI::GetImageInfo() {
  if (!m_image) return nullptr;
  if (!m_hBitmap) m_hBitmap = SOWin::BitmapFromImage(*m_image);
  return m_hBitmap;
}

// Fits the image into the item with its aspect ratio kept and centres it: a 200x100 image in a
// 100x100 item is drawn 100x50, 25 pixels down.
void CPictureUI::PaintStatusImage(HDC hDC) {
  if (!m_image) return;
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  QRect area = ToRect(m_rcItem);
  QSize fitted = m_image->size().scaled(area.size(), Qt::KeepAspectRatio);
  QRect dst(QPoint(area.left() + (area.width() - fitted.width()) / 2,
                   area.top() + (area.height() - fitted.height()) / 2),
            fitted);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(dst, *m_image);
  painter.restore();
}

}  // namespace DuiLib
