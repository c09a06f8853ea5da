// The fuzz targets send the system's debugger output nowhere: the parser's
// notice of a password key would otherwise reach syslog thousands of times
// a second.
#pragma once

#include "platform/platform_seams.h"

namespace zelfuzz {

inline void DiscardDebugOutput() {
    PlatformSeam_captureDebugOutput([](const char*, void*) {}, nullptr);
}

}  // namespace zelfuzz
