/*
 * Draws a picture as a rounded, framed box with its caption centred in a bold font 1.6 times the
 * widget's own; the size hint measures the caption with that same font. ChipLogoCaption takes the
 * first matching chip row that has a part number.
 */
#include "gui/drawnpicture.h"

#include <QPainter>

#include "app/chipnames.h"

namespace tessaly {

CDrawnPicture::CDrawnPicture(QString caption, QWidget* parent) : QWidget(parent), caption_(std::move(caption)) {
  // The fixed vertical policy keeps the height at the size hint's.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void CDrawnPicture::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  updateGeometry();
  update();
}

QSize CDrawnPicture::sizeHint() const {
  QFont font = this->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.6);
  const QFontMetrics metrics(font);
  // The hint leaves 12 pixels on each side of the text and 6 above and below it.
  return {metrics.horizontalAdvance(caption_) + 24, metrics.height() + 12};
}

void CDrawnPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The 1-pixel inset keeps the 2-pixel pen inside the widget.
  const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(QPen(QColor(0x1F, 0x4E, 0x8C), 2));
  painter.setBrush(QColor(0xE8, 0xF0, 0xFA));
  painter.drawRoundedRect(frame, 6, 6);
  QFont font = this->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.6);
  painter.setFont(font);
  painter.setPen(QColor(0x1F, 0x4E, 0x8C));
  painter.drawText(frame, Qt::AlignCenter, caption_);
}

QString ChipLogoCaption(int32_t chipCode) {
  for (const ChipNameRow& row : ChipNameRows()) {
    // A matching row with an empty part number is skipped, so a later row with the same code can
    // still give the caption.
    if (row.code == chipCode && !row.partNumber.empty())
      return QString::fromUtf8(row.partNumber.data(), static_cast<qsizetype>(row.partNumber.size()));
  }
  return QString::fromLatin1(kProgramPictureName);
}

}  // namespace tessaly
