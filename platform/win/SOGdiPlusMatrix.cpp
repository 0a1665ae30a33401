// GDI+ start-up and matrices.

#include "SOGdiPlus.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "internal/SOGdiPlusParts.h"

namespace Gdiplus {

using namespace parts;

// ---- Startup ------------------------------------------------------------------------------

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  // Shared by every call on any thread; fetch_add gives each successful start a distinct token,
  // the first being 1.
  static std::atomic<ULONG_PTR> next{1};
  if (!token || !input) return InvalidParameter;
  // The version is checked before a token is drawn, so a refused start does not use up a number.
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = next.fetch_add(1);
  return Ok;
}

// No state is kept per token, so there is nothing to release.
void GdiplusShutdown(ULONG_PTR) {}

// ---- Matrix -------------------------------------------------------------------------------

Matrix::Matrix() : m_{1, 0, 0, 1, 0, 0} {}
Matrix::Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : m_{m11, m12, m21, m22, dx, dy} {}
// Maps the rectangle onto the parallelogram dst[0] upper-left, dst[1] upper-right, dst[2]
// lower-left: first into the unit square, then onto the parallelogram. With rect (10,20,100,50)
// and dst (0,0),(200,0),(0,100), the corner (110,70) goes to unit (1,1) and then to (200,100). A
// null dst or a zero width or height leaves the identity.
Matrix::Matrix(const RectF& rect, const PointF* dst) : m_{1, 0, 0, 1, 0, 0} {
  if (!dst || rect.Width == 0 || rect.Height == 0) return;
  const REAL sx = 1 / rect.Width, sy = 1 / rect.Height;
  QTransform unit(sx, 0, 0, sy, -rect.X * sx, -rect.Y * sy);
  QTransform plg(dst[1].X - dst[0].X, dst[1].Y - dst[0].Y, dst[2].X - dst[0].X, dst[2].Y - dst[0].Y, dst[0].X,
                 dst[0].Y);
  // Qt's product applies the left operand first, so unit runs before plg.
  FromQ(unit * plg, m_);
}
Matrix::~Matrix() = default;
Matrix* Matrix::Clone() const {
  return new Matrix(m_[0], m_[1], m_[2], m_[3], m_[4], m_[5]);
}
Status Matrix::Reset() {
  FromQ(QTransform(), m_);
  return Ok;
}
Status Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  m_[0] = m11, m_[1] = m12, m_[2] = m21, m_[3] = m22, m_[4] = dx, m_[5] = dy;
  return Ok;
}
Status Matrix::GetElements(REAL* m) const {
  if (!m) return InvalidParameter;
  std::copy(m_, m_ + 6, m);
  return Ok;
}
REAL Matrix::OffsetX() const {
  return m_[4];
}
REAL Matrix::OffsetY() const {
  return m_[5];
}
Status Matrix::Translate(REAL dx, REAL dy, MatrixOrder order) {
  FromQ(Combine(ToQ(m_), QTransform::fromTranslate(dx, dy), order), m_);
  return Ok;
}
Status Matrix::Scale(REAL sx, REAL sy, MatrixOrder order) {
  FromQ(Combine(ToQ(m_), QTransform::fromScale(sx, sy), order), m_);
  return Ok;
}
Status Matrix::Rotate(REAL angle, MatrixOrder order) {
  // QTransform::rotate takes degrees.
  FromQ(Combine(ToQ(m_), QTransform().rotate(angle), order), m_);
  return Ok;
}
Status Matrix::RotateAt(REAL angle, const PointF& c, MatrixOrder order) {
  // Moves the centre to the origin, rotates, then moves it back, so the point c itself stays
  // fixed.
  const QTransform op = QTransform::fromTranslate(-c.X, -c.Y) * QTransform().rotate(angle) *
                        QTransform::fromTranslate(c.X, c.Y);
  FromQ(Combine(ToQ(m_), op, order), m_);
  return Ok;
}
Status Matrix::Shear(REAL sx, REAL sy, MatrixOrder order) {
  // Gives x' = x + sx*y and y' = sy*x + y.
  FromQ(Combine(ToQ(m_), QTransform(1, sy, sx, 1, 0, 0), order), m_);
  return Ok;
}
Status Matrix::Multiply(const Matrix* m, MatrixOrder order) {
  if (!m) return InvalidParameter;
  FromQ(Combine(ToQ(m_), ToQ(m->m_), order), m_);
  return Ok;
}
Status Matrix::Invert() {
  bool ok = false;
  const QTransform inv = ToQ(m_).inverted(&ok);
  // A singular matrix is left unchanged.
  if (!ok) return InvalidParameter;
  FromQ(inv, m_);
  return Ok;
}
BOOL Matrix::IsInvertible() const {
  return ToQ(m_).isInvertible();
}
BOOL Matrix::IsIdentity() const {
  return ToQ(m_).isIdentity();
}
Status Matrix::TransformPoints(PointF* pts, INT count) const {
  // A negative count is refused; a count of zero returns Ok and changes nothing.
  if (!pts || count < 0) return InvalidParameter;
  const QTransform t = ToQ(m_);
  for (INT i = 0; i < count; ++i) {
    const QPointF p = t.map(QPointF(pts[i].X, pts[i].Y));
    pts[i] = PointF(static_cast<REAL>(p.x()), static_cast<REAL>(p.y()));
  }
  return Ok;
}
Status Matrix::TransformPoints(Point* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  const QTransform t = ToQ(m_);
  for (INT i = 0; i < count; ++i) {
    const QPointF p = t.map(QPointF(pts[i].X, pts[i].Y));
    // lround rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    pts[i] = Point(static_cast<INT>(std::lround(p.x())), static_cast<INT>(std::lround(p.y())));
  }
  return Ok;
}
Status Matrix::TransformVectors(PointF* pts, INT count) const {
  if (!pts || count < 0) return InvalidParameter;
  // The offsets are zeroed because vectors are not moved: (1,0) under a pure translation stays
  // (1,0).
  const QTransform t(m_[0], m_[1], m_[2], m_[3], 0, 0);
  for (INT i = 0; i < count; ++i) {
    const QPointF p = t.map(QPointF(pts[i].X, pts[i].Y));
    pts[i] = PointF(static_cast<REAL>(p.x()), static_cast<REAL>(p.y()));
  }
  return Ok;
}

}  // namespace Gdiplus
