#include "shell/main_tabs.h"

#include "hdc/hdc43_files_frame.h"
#include "import/import_panel.h"
#include "ktb/ktb_export_frame.h"

namespace meridan {

std::vector<TabDef> main_tabs() {
    return {
        main_import_tab(),
        export_ktb_tab(),
        hdc_43_files_tab(),
    };
}

}  // namespace meridan
