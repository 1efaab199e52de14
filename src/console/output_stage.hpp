// The stage of a run after the input's: where the patched image goes,
// chosen and opened before a setting is asked for.
#pragma once

#include "console/patch_run.hpp"

namespace tarnwick {

// Chooses the output path (the third argument, or the one derived from the
// input path, which is announced) and opens it, before any switch setting is
// asked for, so that a path that cannot be written is reported at once.
// The input itself is never taken as the output, however its path is spelt.
bool open_output(PatchRun& run);

}  // namespace tarnwick
