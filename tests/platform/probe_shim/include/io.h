/* The console-mode calls of the registry probes. Standard output on POSIX
 * has no text mode to leave: _setmode changes nothing. */
#ifndef ZEL_PROBE_IO_H
#define ZEL_PROBE_IO_H

#include <stdio.h>

#define _O_BINARY 0x8000
#define _fileno fileno
#define _setmode ProbeShim_setmode

int ProbeShim_setmode(int fd, int mode);

#endif
