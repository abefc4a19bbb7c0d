#include "gui/views.h"

#include "gui/ictypeselectview.h"
#include "gui/qthost.h"
#include "gui/userdataview.h"

namespace tessaly {

void RegisterViews(QtHostUi& ui) {
  RegisterICTypeSelectView(ui);
  RegisterUserDataView(ui);
}

}  // namespace tessaly
