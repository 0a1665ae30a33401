/*
 * Extends the label row with one text per column. SetText grows the text vector on demand, and
 * GetText answers an empty string for any column out of range. Painting takes each cell's left and
 * right edges from the matching header item, so cells follow column drags. Without a header, one
 * column spans the whole row. A cell text written as "<i file>" draws that image centred in the
 * cell instead of text, and marked rows draw their text in bold.
 */
#include "UIList.h"

#include "UIManager.h"
#include "internal/UIListParts.h"
#include "internal/UIRender.h"

#include <QFontMetrics>
#include <QPainter>

namespace DuiLib {

using namespace CRenderEngine;
using namespace listparts;

const wchar_t* CListTextElementUI::GetClass() const {
  return L"ListTextElement";
}

void* CListTextElementUI::GetInterface(const wchar_t* name) {
  if (Is(name, L"ListTextElement")) return this;
  return CListLabelElementUI::GetInterface(name);
}

const wchar_t* CListTextElementUI::GetText(int column) const {
  if (column < 0 || column >= int(m_texts.size())) return L"";
  return m_texts[size_t(column)];
}

void CListTextElementUI::SetText(int column, const wchar_t* text) {
  if (column < 0) return;
  // Setting column 3 on a row that holds one text resizes the vector to four, leaving columns 1
  // and 2 as empty strings.
  if (column >= int(m_texts.size())) m_texts.resize(size_t(column) + 1);
  m_texts[size_t(column)] = text;
  Invalidate();
}

void CListTextElementUI::PaintText(HDC hDC) {
  CPaintScope scope(hDC, m_pManager);
  if (!scope) return;
  QPainter& painter = *scope;
  IListOwnerUI* owner = Owner();
  CListHeaderUI* header = owner ? owner->GetListHeader() : nullptr;
  DWORD color = m_dwTextColor ? m_dwTextColor : owner ? owner->GetItemTextColor() : 0xFF1F2328;
  if (!IsEnabled()) color = 0xFFA0A4AA;
  int font = owner ? owner->GetItemFont() : -1;
  // Cells are drawn only up to the smaller of the header's column count and the number of texts
  // set. Without a header the count is 1, so only the first text shows.
  int columns = header ? header->GetCount() : 1;
  for (int i = 0; i < columns && i < int(m_texts.size()); ++i) {
    RECT cell = m_rcItem;
    if (header) {
      // Because i stays below the header's count, header item i always exists here.
      const RECT& h = header->GetItemAt(i)->GetPos();
      cell.left = h.left;
      cell.right = h.right;
    }
    const CDuiString& text = m_texts[size_t(i)];
    // "<i file>" shows that image, centred in the cell.
    if (text.GetLength() > 3 && text.Left(3) == L"<i " && text.GetAt(text.GetLength() - 1) == L'>') {
      CDuiString file = text.Mid(3, text.GetLength() - 4);
      // A missing or unreadable image leaves the cell blank. The continue skips text drawing
      // either way.
      const QImage* picture = m_pManager ? PictureOf(m_pManager->GetImage(file)) : nullptr;
      if (picture && !picture->isNull()) {
        QSize s = picture->size();
        // For a cell spanning x 100 to 200 and a 40-pixel-wide image, the image's left edge is
        // (300 - 40) / 2 = 130.
        QRect dst(QPoint((cell.left + cell.right - s.width()) / 2, (cell.top + cell.bottom - s.height()) / 2),
                  s);
        painter.drawImage(dst, *picture);
      }
      continue;
    }
    // Only the left and right padding apply per cell; the cell keeps the full row height.
    RECT rc{cell.left + m_rcTextPadding.left, cell.top, cell.right - m_rcTextPadding.right, cell.bottom};
    // Marked rows bypass DrawText and ignore m_uTextStyle. The text is bold, clipped to the cell,
    // elided to the cell width, and always left-aligned and vertically centred. save and restore
    // keep the font, pen and clip from reaching later cells.
    if (m_bMarked) {
      painter.save();
      QFont f = CRenderEngine::FontOf(m_pManager, font);
      f.setBold(true);
      painter.setFont(f);
      painter.setPen(ToColor(color));
      painter.setClipRect(ToRect(rc), Qt::IntersectClip);
      QString s = QFontMetrics(f).elidedText(ToQString(text), Qt::ElideRight, rc.right - rc.left);
      painter.drawText(ToRect(rc), Qt::AlignVCenter | Qt::AlignLeft, s);
      painter.restore();
    } else {
      DrawText(painter, m_pManager, rc, ToQString(text), color, font, m_uTextStyle | DT_END_ELLIPSIS_UI);
    }
  }
}

}  // namespace DuiLib
