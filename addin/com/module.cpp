#include "com/module.h"

#include <atomic>

#include "activesync/rapi_library.h"
#include "com/addin.h"
#include "ftp/ftp_state.h"

namespace {
std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};
}  // namespace

void ModuleObjectCreated() {
  ++liveObjects;
  RapiAcquire();
}
void ModuleObjectDestroyed() {
  RapiRelease();
  if (--liveObjects == 0) FtpLastObjectReleased();
}
void ModuleLock(bool lock) {
  if (lock) ++serverLocks; else --serverLocks;
}
// A running FTP transfer counts as a lock: it pumps 1C's messages, so the last object can
// go while its code is still on the stack.
bool ModuleCanUnload() { return liveObjects == 0 && serverLocks == 0 && !Ftp().transferring; }

void ModuleStart() { FtpModuleStart(); }

// The FTP handles are closed when the last object goes (closing them sends QUIT over the
// network, which must not happen under the loader lock), not here.

// rapi.dll went with the last object (ModuleObjectDestroyed): nothing heavy here.
void ModuleStop() {}
