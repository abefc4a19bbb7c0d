/*
 * Keeps the widget map file up to date. A 100 ms timer rebuilds the map from every visible
 * top-level window and compares it with the text last written, and it saves only a map that has
 * changed. Map lists each window, the entries of an open menu, the window's own visible controls
 * and the visible cells of a list. Every text passes through Escaped, so each entry stays on one
 * tab-separated line.
 */
#include "gui/widgetmap.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace tessaly {
namespace {

constexpr int kIntervalMs = 100;
// A list's cells beyond these are left out (a file dialog's long folder).
constexpr int kMostRows = 100;
constexpr int kMostColumns = 10;

// Backslashes are doubled first, so the backslashes added for tabs and line breaks are not doubled
// again: a tab becomes the two characters backslash and t.
QString Escaped(QString text) {
  text.replace('\\', QStringLiteral("\\\\"));
  text.replace('\t', QStringLiteral("\\t"));
  text.replace('\n', QStringLiteral("\\n"));
  text.replace('\r', QStringLiteral("\\r"));
  return text;
}

// An unnamed widget takes the nearest named ancestor, a slash and its own class. An unnamed
// QLineEdit inside "userDataView" gives "userDataView/QLineEdit". With no named ancestor it is the
// class alone.
QString Name(const QWidget* widget) {
  if (!widget->objectName().isEmpty()) return widget->objectName();
  for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    if (!up->objectName().isEmpty()) return up->objectName() + '/' + widget->metaObject()->className();
  return QString::fromLatin1(widget->metaObject()->className());
}

QString Place(const QRect& rect) {
  return QStringLiteral("%1\t%2\t%3\t%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QRect OnScreen(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }

// Whether the widget is a control a user acts on or reads.
bool Listed(const QWidget* widget) {
  // A widget with an object name is listed whatever its type.
  return !widget->objectName().isEmpty() || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
         qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QLabel*>(widget);
}

QString Flags(const QWidget* widget) {
  // An enabled, checked check box that has the focus gives "ecf". A button that is not checkable
  // adds no c or u.
  QString flags = widget->isEnabled() ? QStringLiteral("e") : QStringLiteral("d");
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && button->isCheckable())
    flags += button->isChecked() ? 'c' : 'u';
  if (widget->hasFocus()) flags += 'f';
  return flags;
}

QString Text(const QWidget* widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  // Trailing line breaks are dropped before the last line is taken, so a pane holding "a\nb\n\n"
  // gives "b", and a one-line pane gives all of its text.
  if (const auto* pane = qobject_cast<const QPlainTextEdit*>(widget)) {
    QString text = pane->toPlainText();
    while (text.endsWith('\n')) text.chop(1);
    return text.section('\n', -1);
  }
  return {};
}

void AddCells(QTextStream& out, const QAbstractItemView* view) {
  const QAbstractItemModel* model = view->model();
  if (!model) return;
  const QModelIndex root = view->rootIndex();
  // Cells are clipped to the viewport, so a cell scrolled out of sight has an empty rectangle and
  // is skipped. visualRect is in viewport coordinates, which is why each cell is moved by the
  // viewport's screen origin.
  const QRect shown = view->viewport()->rect();
  const QPoint origin = view->viewport()->mapToGlobal(QPoint(0, 0));
  // The limits count from the model's first row, not from the first visible row, so a list
  // scrolled past row 100 shows no cells.
  const int rows = std::min(model->rowCount(root), kMostRows);
  const int columns = std::min(model->columnCount(root), kMostColumns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const QModelIndex index = model->index(r, c, root);
      const QRect rect = view->visualRect(index).intersected(shown);
      if (rect.isEmpty()) continue;
      out << "cell\t" << Name(view) << '\t' << r << '\t' << c << '\t' << Place(rect.translated(origin)) << '\t'
          << Escaped(index.data(Qt::DisplayRole).toString()) << '\n';
    }
  }
}

}  // namespace

WidgetMapWriter::WidgetMapWriter(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), timer_(new QTimer(this)) {
  // The timer is a child of the writer and stops with it.
  connect(timer_, &QTimer::timeout, this, [this] { WriteIfChanged(); });
  timer_->start(kIntervalMs);
}

WidgetMapWriter* WidgetMapWriter::FromEnvironment(QObject* parent) {
  // An empty value counts as unset. A writer that is made belongs to `parent` through Qt's object
  // tree.
  const char* path = std::getenv("MPTESSALY_TEST_WIDGET_MAP");
  if (path == nullptr || *path == '\0') return nullptr;
  return new WidgetMapWriter(QString::fromLocal8Bit(path), parent);
}

QString WidgetMapWriter::Map() {
  QString map;
  QTextStream out(&map);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // A hidden window is skipped with all of its controls and menu entries.
    if (!top->isVisible()) continue;
    out << "window\t" << Name(top) << '\t' << top->metaObject()->className() << '\t' << Place(OnScreen(top)) << '\t'
        << Escaped(top->windowTitle()) << '\n';
    if (const auto* menu = qobject_cast<const QMenu*>(top)) {
      for (QAction* action : menu->actions()) {
        // actionGeometry is relative to the menu, so it is moved by the menu's screen corner.
        // Separators and actions with no place are skipped.
        const QRect rect = menu->actionGeometry(action);
        if (rect.isEmpty() || action->isSeparator()) continue;
        out << "action\t" << Name(menu) << '\t' << Place(rect.translated(OnScreen(menu).topLeft())) << '\t'
            << (action->isEnabled() ? 'e' : 'd') << '\t' << Escaped(action->text()) << '\n';
      }
    }
    for (QWidget* child : top->findChildren<QWidget*>()) {
      // findChildren also reaches into child windows, such as dialogs parented to this window. The
      // window() test skips those here, so each of them is listed once, under its own window line.
      if (child->window() != top || !child->isVisible() || !Listed(child)) continue;
      out << "widget\t" << Name(child) << '\t' << child->metaObject()->className() << '\t' << Place(OnScreen(child))
          << '\t' << Flags(child) << '\t' << Escaped(Text(child)) << '\n';
      if (const auto* view = qobject_cast<const QAbstractItemView*>(child)) AddCells(out, view);
    }
  }
  return map;
}

void WidgetMapWriter::WriteIfChanged() {
  const QString map = Map();
  // A failed open or commit leaves written_ unchanged, so the next tick tries the write again.
  if (map == written_) return;
  // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
  // half-written map.
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(map.toUtf8());
  if (file.commit()) written_ = map;
}

}  // namespace tessaly
