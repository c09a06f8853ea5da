// Test seams of the platform layer. They exist in both builds; on Windows
// they do nothing. None of them changes what a real user gets: access to
// the hives is always decided by the files' permissions.
#pragma once

// Forgets every loaded hive and every change not yet committed, so that the
// next registry call reads the hive files again (tests point
// ZEL_REGISTRY_DIR and XDG_CONFIG_HOME at fresh directories between cases).
void PlatformSeam_resetRegistry(void);

// The administrator answer of the identity functions (membership of the
// Administrators group, elevation type, integrity level): -1 the real one
// (effective user id 0), 0 not an administrator, 1 an administrator.
void PlatformSeam_setAdministrator(int answer);

// Sends every debugger output text to sink instead of syslog; none restores
// syslog.
typedef void (*PlatformDebugSink)(const char* text, void* context);
void PlatformSeam_captureDebugOutput(PlatformDebugSink sink, void* context);

// The answer of Console_standardErrorIsTerminal: -1 the real one, 0 not a
// terminal, 1 a terminal. Works in both builds.
void PlatformSeam_setStandardErrorTerminal(int answer);
