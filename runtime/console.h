// The Console: the text screen as an output target. Text goes to the terminal directly, never
// through standard output, so redirecting standard output does not catch it.
#pragma once

// Blanks the screen and puts the cursor at its top left corner.
void clearScreen();
