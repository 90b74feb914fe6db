#pragma once
// The tabs of the main interface, in the order of their navigation buttons.

#include <vector>

#include "common/tab_def.h"

namespace meridan {

/// Every tab, first the one shown after login. A new tab is its module's TabDef added here.
std::vector<TabDef> main_tabs();

}  // namespace meridan
