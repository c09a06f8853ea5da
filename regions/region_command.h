// The region command: lists, exports, imports and removes regions.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/zel_platform.h"

struct Configuration;
struct RegionSnapshot;

// The "region" command handler. argv: tool path, "region", subcommand and
// its arguments. Loads the Configuration with the default directories,
// then runs the subcommand; returns its status (0, or -1 for a failure
// whose message has been printed).
int32_t RegionCommand_run(Configuration* configuration, int argc, char** argv);

// Writes the regions.ini text of the loaded Configuration to stream:
// the header, "All Regions", "Unknown Region" and every enabled region
// (without a filter, a region key spelling a reserved name in other letters
// is written only as that reserved block). argv as for the handler: with
// exactly four arguments the fourth is a region name (matched exactly) that
// limits the export; "--help" there, or five or more arguments, print the
// export usage instead. Returns 0; -1 after printing "Could not allocate
// memory" when the filter cannot be kept; or, after a line on standard
// error, 8 when memory ran out for the list of regions, or the error of
// writing a block as RegionsIni_writeBlock gives it (the stream then holds
// an incomplete file, never one that silently lacks a region).
int32_t RegionCommand_export(Configuration* configuration, int argc, const char* const* argv, FILE* stream);

// Writes the regions.ini block of one region of snapshot to stream, names
// and values whole, in UTF-8. Writes nothing when the snapshot holds no
// such region. Returns 0, or the first failure as Utf8Buffer reports it: a
// text that does not convert, or a stream that fails (the block is then cut
// short).
int32_t RegionsIni_writeBlock(const WCHAR* regionName, const Configuration* configuration,
                           const RegionSnapshot* snapshot, FILE* stream);

// Lists one region on standard output: its name, and with the flags its
// details and its evidence. Prints nothing when nameFilter is given and
// differs from regionName (exactly, with case).
void RegionCommand_listRegion(const WCHAR* regionName, const Configuration* configuration, bool details,
                              bool evidence, const WCHAR* nameFilter);

// "region --import <file>": merges a regions.ini file into the installed
// configuration's Region Identification key. Returns 0 or -1.
int32_t RegionCommand_import(Configuration* configuration, int argc, const char* const* argv);

// "region --remove <region>": deletes one region's key with everything
// below it. Returns 0 (also when the region could not be removed, after a
// message) or -1.
int32_t RegionCommand_remove(Configuration* configuration, int argc, const char* const* argv);
