// dirtree [OUT]: lists every directory of the current drive, depth first from its root, one
// line per directory, to the named file or to the cleared screen.
#include "dirtree/dirtree.h"
#include "runtime/io_error.h"
#include "runtime/platform/system.h"
#include "runtime/process.h"

#include <cstdlib>
#include <cstring>

int main(int argumentCount, char** arguments)
{
    startRuntime(argumentCount, arguments);
    startConsole();
    // The search may read ahead the directories the walk comes to next; DIRTREE_READ_AHEAD=0
    // has it read each one when the walk asks for it.
    const char* readAhead = std::getenv("DIRTREE_READ_AHEAD");
    platform::allowHelperThreads(readAhead == nullptr || std::strcmp(readAhead, "0") != 0);
    openOutput();
    driveLetter = currentDriveLetter();
    listDirectory(toStr255("\\"));
    flushStream(outputStream);
    checkIo();
    haltProgram(0);
}
