#include "gui/interactivestart.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "app/settingsstore.h"
#include "gui/qthost.h"
#include "gui/views.h"
#include "gui/widgetmap.h"
#include "platform/displayprobe.h"

namespace tessaly {

int RunInteractive(const CommandLineMode& mode) {
  QtHost host;
  RegisterViews(host.ui());
  // Only for tests that drive the program from outside (gui/widgetmap.h).
  const std::unique_ptr<WidgetMapWriter> map(WidgetMapWriter::FromEnvironment(nullptr));
  FileSettingsStore settings;
  CQVXMPTessalyApp app(AppEnv{host.host(), settings});
  app.InitInstance(mode);
  return app.ExitInstance();
}

namespace {

// A message Qt gave while its platform started, with what its handler needs.
struct HeldMessage {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString text;
};

std::mutex g_mutex;
std::vector<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

// Qt's reason: its messages in order, each trimmed, the fatal one to its
// first line (the rest lists the platform plugins), bounded.
std::string HeldReason() {
  constexpr qsizetype kMost = 2000;
  QString reason;
  for (const HeldMessage& held : g_held) {
    if (held.type == QtDebugMsg) continue;
    QString text = held.text.trimmed();
    if (held.type == QtFatalMsg) text = text.section('\n', 0, 0).trimmed();
    if (text.isEmpty()) continue;
    if (!reason.isEmpty()) reason += "; ";
    reason += text;
  }
  return reason.left(kMost).toStdString();
}

// Says why Qt cannot show windows and ends the process. Nothing of the run
// has happened yet, and Qt's state is half made: no exit handler runs over it.
[[noreturn]] void EndWithoutPlatform() {
  const std::string problem = QtPlatformProblem(HeldReason());
  std::fwrite(problem.data(), 1, problem.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kExitNoDisplay);
}

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_held.push_back({type, context.file != nullptr ? context.file : "", context.function != nullptr ? context.function : "",
                    context.category != nullptr ? context.category : "", context.line, text});
  if (type == QtFatalMsg) EndWithoutPlatform();
}

// Hands the messages held to the handler that was there before.
void PassOnHeld() {
  for (const HeldMessage& held : g_held) {
    const QMessageLogContext context(held.file.empty() ? nullptr : held.file.c_str(), held.line,
                                     held.function.empty() ? nullptr : held.function.c_str(),
                                     held.category.empty() ? nullptr : held.category.c_str());
    if (g_previous != nullptr) {
      g_previous(held.type, context, held.text);
    } else {
      const std::string line = qFormatLogMessage(held.type, context, held.text).toStdString() + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  g_held.clear();
}

}  // namespace

PlatformStart::PlatformStart() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  g_held.clear();
  g_previous = qInstallMessageHandler(HoldStartMessage);
}

PlatformStart::~PlatformStart() {
  qInstallMessageHandler(g_previous);
  const std::lock_guard<std::mutex> lock(g_mutex);
  PassOnHeld();
}

void PlatformStart::Started() {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (QGuiApplication::primaryScreen() == nullptr) EndWithoutPlatform();
  PassOnHeld();
}

}  // namespace tessaly
