#include "gui/showflashview.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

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

// The map's font for `text`, made smaller where the text would not fit the
// width it is given (a 7-digit address beside the grid), down to 6 pixels.
QFont FittedMapFont(int32_t points, const QString& text, int32_t width) {
  QFont font = MapFont(points);
  if (width <= 0) return font;
  while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(text) > width)
    font.setPixelSize(font.pixelSize() - 1);
  return font;
}

const QColor kCaptionColor(0x40, 0x40, 0x40);
const QColor kCaptionTextColor(Qt::white);

int64_t Overlap(const QRect& a, const QRect& b) {
  const QRect both = a.intersected(b);
  return both.isEmpty() ? 0 : static_cast<int64_t>(both.width()) * both.height();
}

}  // namespace

QPoint PlaceFlashMap(const QRect& wanted, const QRect& owner, const QRect& available,
                     std::span<const QRect> keepClear) {
  // Moves `r` just far enough to lie inside the area (its top-left corner
  // inside when it is larger).
  auto inside = [&](QRect r) {
    if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
    if (r.top() < available.top()) r.moveTop(available.top());
    if (r.right() > available.right()) r.moveRight(available.right());
    if (r.left() < available.left()) r.moveLeft(available.left());
    return r;
  };
  // Beside the main window, on its right as asked, else on its left.
  QRect r = inside(QRect(QPoint(available.left(), wanted.top()), wanted.size()));
  r.moveLeft(wanted.left());
  if (r.left() >= available.left() && r.right() <= available.right()) return r.topLeft();
  if (owner.isValid() && owner.left() - r.width() >= available.left()) {
    r.moveRight(owner.left() - 1);
    if (r.right() <= available.right()) return r.topLeft();
  }

  // Over the main window: every corner position that lines up with the
  // area's edges, with `wanted` or with the edges of a rectangle to keep
  // clear; the one that covers the first of them least, then the second,
  // and so on, then the nearest.
  std::vector<int> xs = {wanted.left(), available.left(), available.right() - wanted.width() + 1};
  std::vector<int> ys = {wanted.top(), available.top(), available.bottom() - wanted.height() + 1};
  for (const QRect& k : keepClear) {
    if (k.isEmpty()) continue;
    xs.push_back(k.left() - wanted.width());
    xs.push_back(k.right() + 1);
    ys.push_back(k.top() - wanted.height());
    ys.push_back(k.bottom() + 1);
  }
  std::vector<int64_t> best, cost;
  QPoint at = inside(wanted).topLeft();
  for (int x : xs) {
    for (int y : ys) {
      const QRect c = inside(QRect(QPoint(x, y), wanted.size()));
      cost.clear();
      for (const QRect& k : keepClear) cost.push_back(Overlap(c, k));
      const int64_t dx = c.left() - wanted.left(), dy = c.top() - wanted.top();
      cost.push_back(dx * dx + dy * dy);
      if (best.empty() || cost < best) {
        best = cost;
        at = c.topLeft();
      }
    }
  }
  return at;
}

CShowFlashView::CShowFlashView(CShowFlashDlg& model, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), model_(model) {
  setObjectName("showFlashView");
  setWindowTitle(QStringLiteral("Flash Map"));
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  close_ = new QToolButton(this);
  close_->setObjectName("flashMapClose");
  close_->setAutoRaise(true);
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_->setToolTip(QStringLiteral("Hide"));
  close_->setFocusPolicy(Qt::NoFocus);
  close_->setFixedSize(kCaptionHeight - 2, kCaptionHeight - 2);
  connect(close_, &QToolButton::clicked, this, [this] { RequestClose(); });
  model_.SetChangedCallback([this] { ModelChanged(); });
  ModelChanged();
}

CShowFlashView::~CShowFlashView() { model_.SetChangedCallback({}); }

void CShowFlashView::ModelChanged() {
  const QSize size(CShowFlashDlg::kWindowWidth, model_.WindowHeight() + kCaptionHeight);
  if (this->size() != size) {
    setFixedSize(size);
    close_->move(size.width() - close_->width() - 1, 1);
  }
  const bool visible = model_.IsWindowVisible();
  if (visible != isVisible()) {
    // Shown or hidden, the window goes to the place SetShowPosition gave
    // (the map's centre where the model puts it), moved where needed to lie
    // on the main window's screen and off what its owner keeps clear.
    const FlashRect& r = model_.WindowRect();
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen = owner ? owner->screen() : this->screen();
    const QRect wanted(QPoint(r.left, r.top - kCaptionHeight / 2), size);
    const std::vector<QRect> keep = keepClear_ && visible ? keepClear_() : std::vector<QRect>{};
    move(screen ? PlaceFlashMap(wanted, owner ? owner->frameGeometry() : QRect(), screen->availableGeometry(), keep)
                : wanted.topLeft());
    dragFrom_.reset();
    setVisible(visible);
  }
  update();
}

void CShowFlashView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(QRect(0, 0, width(), kCaptionHeight), kCaptionColor);
  painter.setPen(kCaptionTextColor);
  painter.drawText(QRect(6, 0, close_->x() - 6, kCaptionHeight), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
  // The map below the caption, in the model's coordinates.
  painter.translate(0, kCaptionHeight);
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
      case FlashPaintItem::Kind::Text: {
        const QString text = QString::fromStdString(item.text);
        painter.setPen(color);
        painter.setFont(FittedMapFont(item.pointSize, text, item.w));
        // From the given point as the text's top-left corner.
        painter.drawText(QRect(item.x, item.y, width(), height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         text);
        break;
      }
    }
  }
}

void CShowFlashView::mouseMoveEvent(QMouseEvent* event) {
  if (dragFrom_) {
    if (event->buttons() & Qt::LeftButton) {
      move(event->globalPosition().toPoint() - *dragFrom_);
      return;
    }
    dragFrom_.reset();
  }
  const QPoint p = event->position().toPoint();
  model_.OnMouseMove(p.x(), p.y() - kCaptionHeight);
}

void CShowFlashView::StartDrag(const QPointF& globalPos) {
  // The window manager moves the window where there is one; else the view
  // follows the mouse itself until the button is released.
  if (QWindow* window = windowHandle(); window && window->startSystemMove()) return;
  dragFrom_ = globalPos.toPoint() - pos();
}

void CShowFlashView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    // A left click on the map freezes the strip; on the map or the caption
    // it drags the window.
    if (p.y() >= kCaptionHeight) model_.OnLButtonDown(p.x(), p.y() - kCaptionHeight);
    StartDrag(event->globalPosition());
  } else if (event->button() == Qt::RightButton && p.y() >= kCaptionHeight) {
    model_.OnRButtonDown(p.x(), p.y() - kCaptionHeight);
  }
  event->accept();
}

void CShowFlashView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragFrom_.reset();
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

void CShowFlashView::RequestClose() {
  if (onClose_)
    onClose_();
  else
    model_.ShowWindow(false);
  // Closed from itself, so the user is in this program: the owner's window
  // is active again, with the focus on the control that had it there.
  // Without a window manager nothing else does it (on X the press on the
  // close button activates this window only after the release has hidden
  // it, which leaves no window active), and no key would reach a control
  // until a window is clicked.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  if (!isVisible() && owner && owner->isVisible()) owner->activateWindow();
}

void CShowFlashView::closeEvent(QCloseEvent* event) {
  // The window is hidden through its owner, whose "Hide" button then reads
  // "Show Detail" again; the model's change hides this view.
  event->ignore();
  if (isVisible() && model_.IsWindowVisible()) RequestClose();
}

}  // namespace tessaly
