/*
 * Hands the host the view registration of each of the five dialog models in one place, so the host
 * can build a Qt view for any of them.
 */
#include "gui/views.h"

#include "gui/aboutview.h"
#include "gui/ictypeselectview.h"
#include "gui/maindialogview.h"
#include "gui/otaheadrdlgview.h"
#include "gui/qthost.h"
#include "gui/userdataview.h"

namespace tessaly {

void RegisterViews(QtHostUi& ui) {
  RegisterMainDialogView(ui);
  RegisterAboutView(ui);
  RegisterICTypeSelectView(ui);
  RegisterUserDataView(ui);
  RegisterOTAHeadrDlgView(ui);
}

}  // namespace tessaly
