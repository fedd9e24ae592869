#pragma once

#include <string>

namespace kiln::platform {

// Sets the terminal title (only when standard output is a terminal).
void set_console_title(const std::string& title);

// True when no shell shares this program's console (started by double-click). Terminals on
// Linux always belong to a shell or a parent process, so this is false there.
bool console_is_private();

// True when standard output is a terminal (progress lines can be redrawn in place).
bool standard_output_is_terminal();

// Prints the "press a key" prompt and waits for one key press on the terminal.
void wait_for_key();

}  // namespace kiln::platform
