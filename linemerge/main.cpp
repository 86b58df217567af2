// linemerge OUT SOURCE...: joins up to ten sources side by side, one piece of each per pass.
#include "linemerge/sources.h"
#include "runtime/process.h"

int main(int argumentCount, char** arguments)
{
    startRuntime(argumentCount, arguments);
    startConsole();
    parseCommandLine();
    mergeLines();
    closeSources();
    haltProgram(0);
}
