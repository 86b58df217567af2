// Where the listing goes, and which drive it lists.
#include "dirtree/dirtree.h"
#include "runtime/console.h"
#include "runtime/io_error.h"
#include "runtime/parameters.h"
#include "runtime/process.h"
#include "runtime/stack.h"

TextStream outputStream;
char driveLetter = 'A';

void openOutput()
{
    checkStack(512);
    if (parameterCount() > 0) {
        Str255 name = parameterAt(1);
        // Announced before the file is made, so that the name is on the screen when that fails.
        writeString(standardOutput, toStr255("file name is "), 0);
        writeString(standardOutput, name, 0);
        writeLineEnd(standardOutput);
        checkIo();
        bindParameterFile(outputStream, 1);
        createForWriting(outputStream);
        checkIo();
        return;
    }
    bindConsole(outputStream);
    createForWriting(outputStream);
    checkIo();
    clearScreen();
}

char currentDriveLetter()
{
    checkStack(16);
    std::uint8_t drive = 0;
    if (platform::ErrorNumber failure = platform::currentDrive(drive)) runtimeError(failure);
    return char('A' + drive);
}
