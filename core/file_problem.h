// A problem found in a file of a configuration directory, as people are
// shown it: the file as they would find it (the joined path), the line
// where there is one, the error number and its message. One form serves
// every place that names a file's fault: the parse errors of the commands
// that read INI files and the configuration checker.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/text_file.h"
#include "errors/error_report.h"
#include "platform/zel_platform.h"

struct FileProblem {
    char file[TEXT_FILE_PATH_BUFFER_SIZE];  // narrow path; empty when it does not convert
    uint32_t line;                          // 1-based; 0 where the problem has no line
    int32_t errorNumber;
    char message[ERROR_REPORT_MESSAGE_SIZE];
};

// Fills problem for the file directory + fileName: the joined path, line and
// errorNumber as given, message (cut to fit). Any of them may be changed
// afterwards.
void FileProblem_set(FileProblem* problem, const WCHAR* directory, const WCHAR* fileName, uint32_t line,
                     int32_t errorNumber, const char* message);

// Fills problem for a failed IniDocument_load of directory + fileName:
// status is the load's result and document its partial document (none when
// the parse did not run), whose errorOffset gives the line of a parse
// error. The message is the thread's error message, formatted.
void FileProblem_describeLoad(FileProblem* problem, const WCHAR* directory, const WCHAR* fileName, int32_t status,
                              const IniDocument* document);

// Fills problem for a document of directory + fileName that the registry
// writes refuse: status is the result of Registry_checkDocument or
// CheckLockdownProfile (234, 87 or 161), offender the name or text at
// fault, whose line is found when it lies in text (the document's text).
void FileProblem_describeUnwritable(FileProblem* problem, const WCHAR* directory, const WCHAR* fileName,
                                    int32_t status, const IniDocument* document, const WCHAR* text,
                                    const WCHAR* offender);

// Formats the problem into buffer (size bytes, always terminated, cut to
// fit) as "FILE:LINE: message", or "FILE: message" without a line. Returns
// buffer.
const char* FileProblem_format(const FileProblem* problem, char* buffer, size_t size);

// Writes the formatted problem and a line feed to stream.
void FileProblem_print(const FileProblem* problem, FILE* stream);

// For a command that installs an INI file: prints on standard error the
// problem FileProblem_describeUnwritable describes.
void FileProblem_reportUnwritable(const WCHAR* directory, const WCHAR* fileName, int32_t status,
                                  const IniDocument* document, const WCHAR* text, const WCHAR* offender);

// For a command that read an INI file: after IniDocument_load of directory +
// fileName failed with status (document its partial document or none),
// prints the problem line on standard error. Standard output is left to
// the command's own messages.
void FileProblem_reportLoad(const WCHAR* directory, const WCHAR* fileName, int32_t status,
                            const IniDocument* document);
