#include "gui/interactivestart.h"

#include "app/settingsstore.h"
#include "gui/qthost.h"
#include "gui/views.h"

namespace tessaly {

int RunInteractive(const CommandLineMode& mode) {
  QtHost host;
  RegisterViews(host.ui());
  FileSettingsStore settings;
  CQVXMPTessalyApp app(AppEnv{host.host(), settings});
  app.InitInstance(mode);
  return app.ExitInstance();
}

}  // namespace tessaly
