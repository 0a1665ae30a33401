/*
 * Measures the two-point length and three-point angle graphics and lets the user edit them.
 * Calculate turns the image points and the pixel spacing into a value, and UpdateLabel formats
 * that value. UpdateHitRegions maps the points to whole screen pixels, builds the body bands and
 * the handles, and places the label. DrawShape draws from the screen points that UpdateHitRegions
 * last stored, so it follows that call. MovePoints hands MovedData a Shift lambda that moves the
 * points the dragged part owns.
 */
#include "SOGraphicLength.h"

#include <cmath>
#include <initializer_list>

namespace {

// Moves the listed points by (dx, dy).
auto Shift(std::initializer_list<int> indexes, float dx, float dy) {
  // Copies the index list and the offsets into the lambda, so it outlives the initializer_list
  // argument.
  return [=](SOArray<SOPointF>& points) {
    for (int i : indexes) {
      points[i].x += dx;
      points[i].y += dy;
    }
  };
}

// Direction of v in degrees, 0 to 360 with y downwards; 0 for a zero vector.
double Direction(double dx, double dy) {
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length == 0) return 0;
  // acos gives only 0 to 180 degrees, so a negative dy takes the full turn minus that angle; (0,
  // -1) gives 270.
  const double turn = std::acos(dx / length);
  return (dy / length >= 0 ? turn : 6.2831855 - turn) * 180 / 3.1415927;
}

SOPointF Truncated(SOPointF p) {
  return {std::trunc(p.x), std::trunc(p.y)};
}

}  // namespace

void SOGraphicLength::Calculate() {
  ResetValues();
  const double* ps = nullptr;
  if (!CanMeasure(ps)) return;
  const SOPointF& a = data_.points[0];
  const SOPointF& b = data_.points[1];
  const double dx = std::fabs(a.x - b.x), dy = std::fabs(a.y - b.y);
  // Column spacing ps[1] scales x and row spacing ps[0] scales y; dx 3, dy 4 at 0.5 mm each gives
  // sqrt(1.5² + 2²) = 2.5 mm.
  data_.values.length = static_cast<float>(std::sqrt(std::pow(dx * ps[1], 2) + std::pow(dy * ps[0], 2)));
}

bool SOGraphicLength::UpdateLabel() {
  label_ = "";
  // A zero value, from a reset or from no measurement, leaves the label empty.
  if (std::fabs(data_.values.length) >= 0.005f) label_.format("Length=%.1fmm", data_.values.length);
  return false;
}

bool SOGraphicLength::UpdateHitRegions() {
  if (!CheckPoints(data_.points)) return false;
  for (int i = 0; i < 2; ++i) {
    ToScreen(data_.points[i], screen_[i]);
    // Truncating keeps the bands, handles and drawing on whole pixels.
    screen_[i] = Truncated(screen_[i]);
  }
  body_.Clear();
  body_.AddPolygon(SegmentBand(screen_[0], screen_[1]));
  turn_.Clear();
  SetHandle(0, screen_[0]);
  SetHandle(1, screen_[1]);
  titleAnchor_ = {static_cast<int>(screen_[0].x) - 5, static_cast<int>(screen_[0].y)};
  // The label goes 10 px right of the rightmost end; on a tie it uses screen_[1].
  const SOPointF& end = screen_[0].x <= screen_[1].x ? screen_[1] : screen_[0];
  PlaceLabel(static_cast<int>(end.x) + 10, static_cast<int>(end.y), 0, 2);
  return true;
}

bool SOGraphicLength::MovePoints(int part, int handle, float, float, float lastX, float lastY, float x,
                                 float y, SOGraphicData* out) {
  const float dx = x - lastX, dy = y - lastY;
  // The body moves both points by the pointer's step since the last move; handles 0 and 1 move
  // only their own point, and any other part changes nothing.
  if (part == SOGraphicPartBody) return MovedData(dx, dy, out, Shift({0, 1}, dx, dy));
  if (part == SOGraphicPartHandle && (handle == 0 || handle == 1))
    return MovedData(dx, dy, out, Shift({handle}, dx, dy));
  return false;
}

void SOGraphicLength::DrawShape(HDC hdc) {
  DrawSegments(hdc, {screen_[0], screen_[1]}, true);
}

void SOGraphicAngle::Calculate() {
  ResetValues();
  const double* ps = nullptr;
  if (!CanMeasure(ps)) return;
  // The arms are compared in millimetres: columns are stretched by the column-to-row spacing
  // ratio, which is exactly 1 on square pixels, so those keep the pixel-unit directions.
  const double across = ps[1] > 0 ? ps[1] / ps[0] : 1.0;
  const SOPointF& v = data_.points[1];
  // Each arm's direction is measured from the vertex, points[1].
  const double d1 = Direction((data_.points[0].x - v.x) * across, data_.points[0].y - v.y);
  const double d2 = Direction((data_.points[2].x - v.x) * across, data_.points[2].y - v.y);
  // The difference can be up to 360, so a reflex result is folded: 350 and 10 give 340, then 20.
  const double h = std::fabs(d1 - d2);
  data_.values.angle = static_cast<float>(h > 180 ? 360 - h : h);
}

bool SOGraphicAngle::UpdateLabel() {
  label_ = "";
  if (std::fabs(data_.values.angle) >= 0.005f) label_.format("%.1f\u00B0", data_.values.angle);
  return false;
}

bool SOGraphicAngle::UpdateHitRegions() {
  if (!CheckPoints(data_.points)) return false;
  for (int i = 0; i < 3; ++i) {
    ToScreen(data_.points[i], screen_[i]);
    screen_[i] = Truncated(screen_[i]);
  }
  body_.Clear();
  body_.AddPolygon(SegmentBand(screen_[0], screen_[1]));
  body_.AddPolygon(SegmentBand(screen_[1], screen_[2]));
  turn_.Clear();
  // Handle 1 is the far arm end, points[2], and handle 2 is the vertex, points[1]; MovePoints and
  // PlaceThirdPoint use the same mapping.
  SetHandle(0, screen_[0]);
  SetHandle(1, screen_[2]);
  SetHandle(2, screen_[1]);
  titleAnchor_ = {static_cast<int>(screen_[0].x) - 5, static_cast<int>(screen_[0].y)};
  // The label sits on the far side of the vertex from the arm ends.
  const SOPointF& v = screen_[1];
  const bool right = screen_[0].x <= v.x, below = screen_[2].y <= v.y;
  PlaceLabel(static_cast<int>(v.x) + (right ? 10 : -10), static_cast<int>(v.y) + (below ? 10 : -10),
             right ? 0 : 1, below ? 1 : 0);
  return true;
}

bool SOGraphicAngle::MovePoints(int part, int handle, float, float, float lastX, float lastY, float x,
                                float y, SOGraphicData* out) {
  const float dx = x - lastX, dy = y - lastY;
  if (part == SOGraphicPartBody) return MovedData(dx, dy, out, Shift({0, 1, 2}, dx, dy));
  if (part != SOGraphicPartHandle) return false;
  if (handle == 0) return MovedData(dx, dy, out, Shift({0}, dx, dy));
  if (handle == 1) return MovedData(dx, dy, out, Shift({2}, dx, dy));
  if (handle == 2) return MovedData(dx, dy, out, Shift({1}, dx, dy));
  return false;
}

void SOGraphicAngle::DrawShape(HDC hdc) {
  DrawSegments(hdc, {screen_[0], screen_[1], screen_[1], screen_[2]}, true);
}

void SOGraphicAngle::PlacePoint(int point, int handle, int x, int y) {
  if (!CheckPoints(data_.points)) return;
  BeginDrag(SOGraphicPartHandle, handle);
  // The click is stored in image coordinates after the drag of its handle begins.
  data_.points[point] = ToImage(SOPointF{static_cast<float>(x), static_cast<float>(y)});
}

void SOGraphicAngle::PlaceThirdPoint(int x, int y) {
  PlacePoint(2, 1, x, y);
}

void SOGraphicAngle::PlaceFirstPoint(int x, int y) {
  PlacePoint(0, 0, x, y);
}
