#include "gui/views.h"

#include "gui/qthost.h"
#include "gui/userdataview.h"

namespace tessaly {

void RegisterViews(QtHostUi& ui) {
  RegisterUserDataView(ui);
}

}  // namespace tessaly
