// Progress of long work, shown to a person on standard error: one line
// rewritten in place ("regions.ini: 1200 of 5000 sections"), only when
// standard error is a terminal and only once the command has run for about
// a second (counted from the library's loading, as the tool starts), so
// that short commands, scripts and logs see nothing at all.
// Standard output is never touched.
//
// One piece of work is under way at a time, process-wide, like the one
// command that runs at a time; a piece started while another runs takes
// its place on the line.
#pragma once

#include <cstdint>

// Starts a piece of work: label names it (a file name, "export"), unit
// what is counted ("sections", "files"), total how many there are. Neither
// text is copied; both must last until the next start or the finish.
void Progress_start(const char* label, const char* unit, uint32_t total);

// Tells that done of the total are done. Redraws the line at most every
// tenth of a second while it is shown.
void Progress_advance(uint32_t done);

// Erases a line that is shown, before the command prints to a standard
// output that may be the same terminal; the next advance draws it again.
void Progress_hide(void);

// Ends the piece: a line that was shown is erased, so that what the
// command prints next starts on a clean line.
void Progress_finish(void);

// For tests: counts the command's time from now rather than from the
// library's loading, and sets the delay before anything is shown (1000 ms
// unless set; 0 shows at once).
void ProgressSeam_restart(uint32_t delayMilliseconds);
