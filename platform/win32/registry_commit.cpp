// The Windows registry persists its changes by itself: the commit that
// ApplyConfigurationA makes before it returns has nothing to do here.
#include "platform/zel_platform.h"

LONG PlatformRegistry_commit(void) { return ERROR_SUCCESS; }
