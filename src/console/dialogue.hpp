// The console dialogue. Every line is ended and flushed at once, so that it
// is on the screen before the program waits or reads.
#pragma once

#include <string_view>

namespace tarnwick {

// Writes one line of output.
void say(std::string_view line);

// Writes text that the line goes on after: a prompt, with the cursor left
// at its end.
void say_part(std::string_view text);

// Writes "Press any key to exit...", waits for one keystroke and ends the
// process with `status`. Every run ends here.
[[noreturn]] void pause_and_exit(int status);

}  // namespace tarnwick
