#include "gui/interactivestart.h"

#include "app/settingsstore.h"
#include "gui/qthost.h"
#include "gui/views.h"

namespace tessaly {

bool DisplayConfigured(const std::function<const char*(const char*)>& getEnv) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = getEnv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int RunInteractive(const CommandLineMode& mode) {
  QtHost host;
  RegisterViews(host.ui());
  FileSettingsStore settings;
  CQVXMPTessalyApp app(AppEnv{host.host(), settings});
  app.InitInstance(mode);
  return app.ExitInstance();
}

}  // namespace tessaly
