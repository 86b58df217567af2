// dirtree [OUT]: lists every directory of the current drive, depth first from its root, one
// line per directory, to the named file or to the cleared screen.
#include "dirtree/dirtree.h"
#include "runtime/io_error.h"
#include "runtime/process.h"

int main(int argumentCount, char** arguments)
{
    startRuntime(argumentCount, arguments);
    startConsole();
    openOutput();
    driveLetter = currentDriveLetter();
    listDirectory(toStr255("\\"));
    flushStream(outputStream);
    checkIo();
    haltProgram(0);
}
