// Reading the keys of a hive file that lie on one path and below it,
// without building the rest of the tree: a caller that needs one key (the
// installer's, at every start of the tool) need not read a large hive whole.
#pragma once

#include "platform/posix/hive.h"

#include <span>
#include <string_view>

// Parses into root (empty) the keys of the hive file bytes that lie on path
// (names below the root rootName) or below it, and the deletions that reach
// them, as RegFile_parse would leave them. Only those lines are read: a line
// at fault elsewhere goes unnoticed. Returns false, with root to be thrown
// away, when it cannot answer so: a file other than UTF-8 text with the
// version 5 header line, a path with a name other than ASCII, a key line it
// cannot place, or selected lines that do not parse; the caller then reads
// the whole file, which names the fault. Throws only std::bad_alloc.
bool RegFile_parseSubtree(std::string_view bytes, std::u16string_view rootName,
                          std::span<const std::u16string_view> path, HiveKey& root);
