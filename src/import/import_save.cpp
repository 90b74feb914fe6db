// The Main Import tab's side of the save into JHCIS.
#include "import/import_panel.h"

namespace meridan {

void ImportPanel::start_save_thread() {}

}  // namespace meridan
