// The first two stages of a run: the input image opened and measured, and
// the game it holds recognised.
#pragma once

#include "console/patch_run.hpp"

namespace tarnwick {

// Opens the input image and measures it. An image that cannot be measured,
// or of 4 GiB or more, is given a size of 0, which no game is detected in.
bool open_input(PatchRun& run);

// Recognises the game the image holds and says so; a run on an image of no
// supported game ends here.
bool detect(PatchRun& run);

}  // namespace tarnwick
