// The test seams in the Windows build, where the tests do not run: they do
// nothing, so that a real user always gets the real registry, identity and
// debugger output.
#include "platform/platform_seams.h"

void PlatformSeam_resetRegistry(void) {}

void PlatformSeam_setAdministrator(int answer) { (void)answer; }

void PlatformSeam_captureDebugOutput(PlatformDebugSink sink, void* context) {
    (void)sink;
    (void)context;
}
