// The library's exported entry point, and the finding of the console tool
// that hosts it.
#pragma once

#include <cstdint>

#include "platform/zel_platform.h"

// Capacity of a console tool path: 260 characters and the terminator.
constexpr DWORD CONSOLE_TOOL_PATH_CAPACITY = MAX_PATH + 1;

// The installer component of the console tool, through which
// LocateConsoleTool asks for it first.
constexpr char CONSOLE_TOOL_COMPONENT[] = "{5E0B7A21-3C94-4D1F-8A62-B7C90D14E3F8}";

// Runs one command of the console tool. commandLine is the console tool's
// own command line (beginning with its path) or, from the system's
// mechanism for running a library entry, the text after the entry name; the
// other parameters are those of that mechanism and are not used.
// A line that is none, empty, or of 780 characters or more prints the usage
// line and returns 87. A line holding "--RunAsAdmin" has the switch (and
// the character after it) blanked and trailing white space cut in the
// caller's buffer, and the command runs in an elevated console tool: the
// result is its exit code or the relaunch's error. Otherwise the result is
// the dispatcher's (0, or -1), 1627 or 111 when the console tool cannot be
// located, 8 when memory runs out, or the error of writing the registry's
// changes to the hive files. Otherwise the caller's text is left unchanged.
// The registry's changes are written out before it returns.
//
// Exported undecorated; on Windows with the calling convention of a
// library entry run by rundll32 (CALLBACK, stdcall), elsewhere the default.
extern "C" int32_t CALLBACK ApplyConfigurationA(HWND window, HINSTANCE instance, LPSTR commandLine, int show);

// The same command for the console tool alone, which exits with the
// result: 0 when the command did what it was asked, 1 when it failed or
// found nothing of what it was named (a failed commit of the registry's
// changes included), 2 when its line was not understood (usage printed for
// an unknown word or a wrong number of arguments). A result of
// ApplyConfigurationA other than the command's (a relaunch's exit code, a
// line refused with 87, a tool that cannot be located) is given as that
// number when it is 1-255, else as 1. Everything else, the output
// included, is as ApplyConfigurationA does it.
extern "C" int32_t CALLBACK ApplyConfigurationForConsoleA(HWND window, HINSTANCE instance, LPSTR commandLine,
                                                          int show);

// Writes the full path of the console tool into buffer: the installer's
// path of its component when installed locally, else the tool's name beside
// this library (or the bare name where the system cannot say which module
// holds this code). *size is the buffer's capacity in characters on entry
// and the path's length on success. Returns 0, 1627 when it cannot be
// located, or 111 when the library's own path does not fit; buffer's
// contents are then undefined and *size is unchanged.
int32_t LocateConsoleTool(char* buffer, DWORD* size);

// Returns 1 when the file name of the process's executable is the console
// tool's (compared after lower-casing A-Z), else 0.
int32_t IsHostConsoleTool(void);
