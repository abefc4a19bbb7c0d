#pragma once
// The program's pictures (chip logos, the chip-type banner, the icon) are
// not shipped as images: each is drawn in code as a framed caption, the
// chip's part number or the program's name.
#include <QString>
#include <QWidget>

namespace tessaly {

class CDrawnPicture : public QWidget {
  Q_OBJECT

 public:
  explicit CDrawnPicture(QString caption = {}, QWidget* parent = nullptr);

  void SetCaption(const QString& caption);
  const QString& Caption() const { return caption_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};

// The caption of a chip's logo: its part number, or the program's name for a
// code without one.
QString ChipLogoCaption(int32_t chipCode);

// The program's name as the pictures show it.
inline constexpr const char* kProgramPictureName = "MPTessaly";

}  // namespace tessaly
