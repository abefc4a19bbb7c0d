#include "gui/views.h"

#include "gui/otaheadrdlgview.h"
#include "gui/qthost.h"
#include "gui/userdataview.h"

namespace tessaly {

void RegisterViews(QtHostUi& ui) {
  RegisterUserDataView(ui);
  RegisterOTAHeadrDlgView(ui);
}

}  // namespace tessaly
