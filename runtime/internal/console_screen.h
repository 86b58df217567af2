// The Console's state and its transfers, for the stream layer and the process frame.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConsoleWindow {
    std::uint16_t left;
    std::uint16_t top;
    std::uint16_t right;
    std::uint16_t bottom;
};

extern ConsoleWindow consoleWindow;

// Sets up the screen and takes over the break; gives the break back.
void openConsole();
void closeConsole();

// Puts the characters on the screen, then acts on a pending break (also when there was
// nothing to put). When the write statement goes on, a character whose UTF-8 bytes are cut
// off at the end waits for the rest in the next transfer.
void transferToConsole(const char* text, std::size_t length, bool statementGoesOn);
