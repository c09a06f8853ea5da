// The one header that gives the system its Windows API.
//
// On Windows it is the real SDK; on POSIX it is our own declaration of the
// subset the system calls (platform/posix implements it). System code
// includes only this header for anything Windows and never tests the build
// itself: a conditional outside platform/ means a function is missing here.
#pragma once

#include "platform/api/types.h"
#include "platform/api/crt_wide.h"
#include "platform/api/registry.h"
#include "platform/api/system.h"
#include "platform/api/console.h"
#include "platform/api/memory.h"
