#pragma once
// A test seam for driving the program on a real X server: Qt draws its
// controls itself, so a tool outside the process (xdotool) sees only the
// top-level windows, not where a button or a cell lies on them. When the
// environment variable MPTESSALY_TEST_WIDGET_MAP names a file, the
// interactive program keeps in it a map of what it shows: each visible
// window, and in it each visible control and list cell with its place on the
// screen, its state and its text. Without the variable nothing is made and
// nothing is written; the map never changes what the program does.
//
// The file is rewritten whole (through a temporary beside it and a rename)
// whenever the map changes, checked ten times a second. One line per entry,
// fields separated by tabs; a text's tabs, line breaks and backslashes are
// written \t, \n, \r and \\:
//   window <name> <class> <x> <y> <width> <height> <title>
//   widget <name> <class> <x> <y> <width> <height> <flags> <text>
//   cell   <name> <row> <column> <x> <y> <width> <height> <text>
//   action <name> <x> <y> <width> <height> <flags> <text>
// <name> is the object name, or (for a widget without one) the nearest
// named widget around it, a slash and the class. The flags are letters: e
// (enabled) or d (disabled), then c (checked) or u (checkable and not
// checked) for a button, f when it has the focus. A widget's text is a
// button's text, a drop-down list's current entry, an edit's or a text
// pane's text (the pane's last line only) or a label's text. Cells are the
// visible cells of a list or table; actions are the entries of an open menu.
#include <QObject>
#include <QString>

class QTimer;

namespace tessaly {

class WidgetMapWriter : public QObject {
 public:
  explicit WidgetMapWriter(QString path, QObject* parent = nullptr);

  // The writer the environment asks for, or none. Needs a QApplication.
  static WidgetMapWriter* FromEnvironment(QObject* parent);

  // The map of what is shown now.
  static QString Map();

 private:
  void WriteIfChanged();

  QString path_;
  QString written_;
  QTimer* timer_;
};

}  // namespace tessaly
