#pragma once

namespace meridan {

/// Makes the C library look up the local time zone once for the whole run. Without TZ set, glibc
/// checks /etc/localtime again at every local-time conversion, and libarchive makes one for each
/// ZIP header (its DOS times are local): thousands of file-system calls for a 43-file ZIP of many
/// entries. The zone stays the system's, read from the same file. Call at the start of main, before
/// any thread runs, for it changes the environment. Does nothing on Windows or where TZ is set.
void settle_time_zone();

}  // namespace meridan
