/*
 * Hosts one native Qt editing widget over a DirectUI control. Open picks a date editor, a
 * multi-line editor or a single-line editor from the options and the text. It ties the widget's
 * edit signal to Changed, which calls onChanged unless SetText is syncing. Place maps the
 * control's unzoomed rectangle to widget pixels and clips the widget to its ancestors. A key
 * filter sends Tab, Escape and Return back to the paint manager. Close disconnects the widget and
 * defers its deletion, after which Open can build a new one.
 */
#include "internal/UIEditorHost.h"

#include "UIContainer.h"
#include "UIManager.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegion>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace DuiLib {

namespace {

// Keys the editor hands back to the window.
class EditorKeys : public QObject {
 public:
  // onKey returns true to consume a key, or false to let the widget receive it.
  EditorKeys(QObject* parent, std::function<bool(int key)> onKey)
      : QObject(parent), onKey_(std::move(onKey)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      int key = static_cast<QKeyEvent*>(event)->key();
      // Only these keys are offered to onKey; when it declines, the key goes on to the editor
      // widget, as Return does in a multi-line editor that wants it.
      if ((key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Escape || key == Qt::Key_Return ||
           key == Qt::Key_Enter) &&
          onKey_(key))
        return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool(int)> onKey_;
};

}  // namespace

bool CEditorHost::Open(CControlUI* owner, const Options& options, const QString& text) {
  // When an editor is already open it is kept, the new options and text are ignored, and success
  // is reported.
  if (editor_) return true;
  CPaintManagerUI* pm = owner ? owner->GetManager() : nullptr;
  QWidget* host = pm && pm->GetPaintWindow() ? SOWin::WidgetOf(pm->GetPaintWindow()) : nullptr;
  // Without a Qt widget behind the paint window nothing is created or changed, and false is
  // returned.
  if (!host) return false;
  owner_ = owner;
  font_ = options.font;
  QPalette palette;
  palette.setColor(QPalette::Text, options.color);
  palette.setColor(QPalette::Base, options.background);
  palette.setColor(QPalette::Window, options.background);
  QWidget* editor;
  QDate date = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
  // The date editor is used only when the date option is set and the trimmed text parses as
  // yyyy-MM-dd; other text falls through to the multi-line or single-line editor.
  if (options.date && date.isValid()) {
    auto* edit = new QDateEdit(date, host);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    edit->setCalendarPopup(true);
    edit->setFrame(false);
    // The editor itself is the context object, so the connection ends when the widget is
    // destroyed.
    QObject::connect(edit, &QDateEdit::dateChanged, edit,
                     [this](const QDate& d) { Changed(d.toString(QStringLiteral("yyyy-MM-dd"))); });
    editor = edit;
  } else if (options.multiLine) {
    auto* plain = new QPlainTextEdit(host);
    plain->setFrameShape(QFrame::NoFrame);
    plain->setPlainText(text);
    plain->moveCursor(QTextCursor::End);
    QObject::connect(plain, &QPlainTextEdit::textChanged, plain,
                     [this, plain] { Changed(plain->toPlainText()); });
    editor = plain;
  } else {
    auto* line = new QLineEdit(host);
    line->setFrame(false);
    line->setText(text);
    // maxChar is clamped to 1..32767: 0 or a negative value gives 1, and 100000 gives 32767.
    line->setMaxLength(std::max(1, std::min(options.maxChar, 32767)));
    if (options.password) line->setEchoMode(QLineEdit::Password);
    if (options.numberOnly)
      line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), line));
    if (options.align & DT_CENTER_UI)
      line->setAlignment(Qt::AlignCenter);
    else if (options.align & DT_RIGHT_UI)
      line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // textEdited fires only for user edits, not for setText, so programmatic updates here raise no
    // Changed.
    QObject::connect(line, &QLineEdit::textEdited, line, [this](const QString& t) { Changed(t); });
    editor = line;
  }
  // Return is consumed and reported through onReturn unless the editor is multi-line and
  // wantReturn is set.
  bool wantReturn = options.multiLine && options.wantReturn;
  editor->installEventFilter(new EditorKeys(editor, [this, wantReturn](int key) {
    // owner_ is read when the key arrives; after Close it is null, so the filter declines and the
    // key passes to the widget.
    CPaintManagerUI* manager = owner_ ? owner_->GetManager() : nullptr;
    if (!manager) return false;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      // Tab moves focus forward, Backtab backward.
      manager->SetNextTabControl(key == Qt::Key_Tab);
      return true;
    }
    if (key == Qt::Key_Escape) {
      // Escape is posted to the paint window as a WM_KEYDOWN, so the window handles it after the
      // filter has returned.
      PostMessageW(manager->GetPaintWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
      return true;
    }
    if (wantReturn) return false;
    if (onReturn) onReturn();
    return true;
  }));
  // The text is scaled by the window's zoom ratio, matching the zoomed geometry Place sets.
  editor->setFont(ZoomedFont(pm->GetZoomRatio()));
  editor->setPalette(palette);
  editor->setAutoFillBackground(true);
  editor_ = editor;
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
  return true;
}

void CEditorHost::Close() {
  if (!editor_) return;
  // The members are cleared first, so any call made while the widget is torn down finds the host
  // closed.
  QWidget* editor = editor_;
  editor_ = nullptr;
  owner_ = nullptr;
  // Its own signal may be on the stack: let Qt delete it later.
  editor->disconnect();
  editor->hide();
  editor->deleteLater();
}

void CEditorHost::Place(const RECT& rc, bool visible) {
  // Nothing happens while the host is closed or the owner has no manager.
  if (!editor_ || !owner_ || !owner_->GetManager()) return;
  double zoom = owner_->GetManager()->GetZoomRatio();
  // The window's zoom may have changed while the editor was open: its text follows.
  const QFont font = ZoomedFont(zoom);
  if (editor_->font() != font) editor_->setFont(font);
  // Control coordinates are unzoomed: rc (10,20)-(110,44) at zoom 1.5 gives the widget rectangle
  // (15,30)-(164,65).
  const QRect whole(QPoint(int(rc.left * zoom), int(rc.top * zoom)),
                    QPoint(int(rc.right * zoom) - 1, int(rc.bottom * zoom) - 1));
  // A control scrolled partly out of its containers shows only the part inside them: the
  // editor is cut to that part, so it neither covers the containers' margins nor takes
  // clicks and the wheel there.
  RECT shown = rc;
  for (CControlUI* up = owner_->GetParent(); up; up = up->GetParent()) {
    const auto* container = static_cast<const CContainerUI*>(up->GetInterface(L"Container"));
    // A container contributes its inner rectangle, any other ancestor its whole position; shown
    // ends as the intersection of them all.
    const RECT inner = container ? container->InnerRect() : up->GetPos();
    shown.left = std::max(shown.left, inner.left);
    shown.top = std::max(shown.top, inner.top);
    shown.right = std::min(shown.right, inner.right);
    shown.bottom = std::min(shown.bottom, inner.bottom);
  }
  if (shown.right <= shown.left || shown.bottom <= shown.top) {
    // Out of sight but keeping the focus and what is typed.
    editor_->setGeometry(whole.translated(-100000, -100000));
  } else {
    editor_->setGeometry(whole);
    const QRect part(QPoint(int(shown.left * zoom), int(shown.top * zoom)),
                     QPoint(int(shown.right * zoom) - 1, int(shown.bottom * zoom) - 1));
    // A mask is set only when some part is cut away; it is given in the widget's own coordinates,
    // hence the shift by whole's top-left corner.
    if (part.contains(whole))
      editor_->clearMask();
    else
      editor_->setMask(QRegion(part.translated(-whole.topLeft())));
  }
  editor_->setVisible(visible);
}

void CEditorHost::SetText(const QString& text) {
  if (!editor_) return;
  // syncing_ brackets the programmatic update so that Changed does not call onChanged. Text that
  // is not a valid yyyy-MM-dd date leaves a date editor's date unchanged.
  syncing_ = true;
  if (auto* edit = qobject_cast<QDateEdit*>(editor_.data())) {
    QDate date = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
    if (date.isValid()) edit->setDate(date);
  } else if (auto* line = qobject_cast<QLineEdit*>(editor_.data()))
    line->setText(text);
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor_.data()))
    plain->setPlainText(text);
  syncing_ = false;
}

QFont CEditorHost::ZoomedFont(double zoom) const {
  QFont font = font_;
  // The pixel size is scaled, rounded and kept at least 1; e.g. 12 px at zoom 1.25 gives int(15.5)
  // = 16 px.
  font.setPixelSize(std::max(1, int(font_.pixelSize() * zoom + 0.5)));
  return font;
}

void CEditorHost::Changed(const QString& text) {
  if (!syncing_ && onChanged) onChanged(text);
}

}  // namespace DuiLib
