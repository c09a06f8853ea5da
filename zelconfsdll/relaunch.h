// Starting the console tool again, with administrator rights where the
// system has user account control, and waiting for its exit code.
#pragma once

#include <cstdint>

#include "platform/zel_platform.h"

// Starts the console tool (found by LocateConsoleTool) with parameters as
// its command line, hidden, in the current directory, and waits for it
// without a time-out. Returns the tool's exit code (0 when it succeeded),
// or the error of locating or starting it.
int32_t RunElevated(const char* parameters);

// Starts file with the parameter text (either may be none, counted as
// empty) through the shell's "runas" verb when the process runs with a
// limited or default token on a system with user account control, else
// without a verb. CREATE_NO_WINDOW in creationFlags starts it hidden;
// directory may be none. Without wait it returns 0 once started; with wait
// it waits up to timeout milliseconds.
// Returns 0, the program's non-zero exit code, 87 when file and parameters
// are both empty, 111 when the quoted file, a blank and the parameters do
// not fit into 260 characters (nothing is started), 258 when the wait ends
// before the program, or the system's error of starting or reading the exit
// code.
int32_t RunProgram(const char* file, const char* parameters, DWORD creationFlags, const char* directory, bool wait,
                   DWORD timeout);

// True when the system's major version is 6 (Vista) or later: the first
// with user account control.
bool IsVistaOrLater(void);
