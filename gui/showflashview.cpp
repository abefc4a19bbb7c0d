#include "gui/showflashview.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace tessaly {
namespace {

// The map is laid out in pixels for 96 dots per inch: 9 points are 12 pixels.
QFont MapFont(int32_t points) {
  // No installed family has this name: the generic sans-serif family is used.
  QFont font(QStringLiteral("tempFont"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize((points * 96 + 36) / 72);
  return font;
}

}  // namespace

QPoint PlaceFlashMap(const QRect& wanted, const QRect& owner, const QRect& available) {
  QRect r = wanted;
  if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
  if (r.top() < available.top()) r.moveTop(available.top());
  if (r.right() > available.right()) {
    if (owner.isValid() && owner.left() - r.width() >= available.left())
      r.moveRight(owner.left() - 1);
    else
      r.moveRight(available.right());
  }
  if (r.left() < available.left()) r.moveLeft(available.left());
  return r.topLeft();
}

CShowFlashView::CShowFlashView(CShowFlashDlg& model, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), model_(model) {
  setObjectName("showFlashView");
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  model_.SetChangedCallback([this] { ModelChanged(); });
  ModelChanged();
}

CShowFlashView::~CShowFlashView() { model_.SetChangedCallback({}); }

void CShowFlashView::ModelChanged() {
  const QSize size(CShowFlashDlg::kWindowWidth, model_.WindowHeight());
  if (this->size() != size) setFixedSize(size);
  const bool visible = model_.IsWindowVisible();
  if (visible != isVisible()) {
    // Shown or hidden, the window goes to the place SetShowPosition gave,
    // moved where needed to lie on the main window's screen.
    const FlashRect& r = model_.WindowRect();
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = owner ? owner->screen() : this->screen();
    const QRect wanted(QPoint(r.left, r.top), size);
    move(screen ? PlaceFlashMap(wanted, owner ? owner->frameGeometry() : QRect(), screen->availableGeometry())
                : wanted.topLeft());
    setVisible(visible);
  }
  update();
}

void CShowFlashView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const FlashPaintItem& item : model_.PaintPlan()) {
    const QColor color = QColor::fromRgba(item.color);
    switch (item.kind) {
      case FlashPaintItem::Kind::Fill:
        painter.fillRect(QRect(item.x, item.y, item.w, item.h), color);
        break;
      case FlashPaintItem::Kind::Line:
        painter.setPen(QPen(color, 1));
        painter.drawLine(item.x, item.y, item.x + item.w, item.y + item.h);
        break;
      case FlashPaintItem::Kind::Text:
        painter.setPen(color);
        painter.setFont(MapFont(item.pointSize));
        // From the given point as the text's top-left corner.
        painter.drawText(QRect(item.x, item.y, width(), height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         QString::fromStdString(item.text));
        break;
    }
  }
}

void CShowFlashView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  model_.OnMouseMove(p.x(), p.y());
}

void CShowFlashView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    model_.OnLButtonDown(p.x(), p.y());
    // The window has no caption: a left click anywhere drags it.
    if (QWindow* window = windowHandle()) window->startSystemMove();
  } else if (event->button() == Qt::RightButton) {
    model_.OnRButtonDown(p.x(), p.y());
  }
  event->accept();
}

void CShowFlashView::keyPressEvent(QKeyEvent* event) {
  const int32_t key = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ? 13
                      : event->key() == Qt::Key_Escape                                ? 27
                                                                                      : 0;
  if (model_.PreTranslateKeyDown(key)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CShowFlashView::closeEvent(QCloseEvent* event) {
  // Only the main dialog shows and hides the window.
  event->ignore();
}

}  // namespace tessaly
