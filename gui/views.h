#pragma once
// Registers the Qt view of every dialog model the interactive program runs.
namespace tessaly {

class QtHostUi;

void RegisterViews(QtHostUi& ui);

}  // namespace tessaly
