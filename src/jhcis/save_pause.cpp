/*
 * Forwards each named point to one process-wide seam driven by MERIDAN_SAVE_PAUSE.
 */
#include "jhcis/save_pause.h"

#include "common/pause_seam.h"

namespace meridan {

void save_pause_point(const char* point) {
    static PauseSeam seam("MERIDAN_SAVE_PAUSE");
    seam.pass(point);
}

}  // namespace meridan
