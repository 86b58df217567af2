// A deliberate breach of the Windows host's lock rules, built only to show that the analysis is
// on: the build of this file must fail (.ci/run checks that it does).
#include "runtime/platform/windows/directories.cpp"

namespace platform {

std::size_t mountedFoldersUnguarded() { return mountedCount; }

}  // namespace platform
