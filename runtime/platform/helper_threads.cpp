// The switches of the platform's own threads: the read-ahead's helpers and the writer behind the
// program are allowed together, and give their memory back together when the heap is short.
#include "runtime/platform/read_ahead.h"
#include "runtime/platform/search_release.h"
#include "runtime/platform/system.h"
#include "runtime/platform/write_behind.h"

namespace platform {

void allowHelperThreads(bool allowed)
{
    readAhead::allow(allowed);
    writeBehind::allow(allowed);
}

bool releasePlatformMemory()
{
    return releaseSearchListings([] {
        bool released = readAhead::release();
        return writeBehind::release() || released;
    });
}

}  // namespace platform
