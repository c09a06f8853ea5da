// Problems found in the files of a configuration directory, formatted as
// "FILE:LINE: message" (the form compilers and the usual configuration
// checkers use, so that editors and people find the place).

#include "core/file_problem.h"

#include <cstring>

namespace {

// The parse errors: the ones whose cause lies on a line of the file.
bool IsParseError(int32_t status) {
    // A parse status added elsewhere must be listed here too; otherwise FileProblem_describeLoad
    // reports it without a line.
    switch (status) {
        case ZEL_ERROR_KEY_WITHOUT_EQUALS:
        case ZEL_ERROR_HEADER_WITHOUT_CLOSE:
        case ZEL_ERROR_TEXT_AFTER_HEADER:
        case ZEL_ERROR_TEXT_OUTSIDE_SECTION:
        case ZEL_ERROR_DUPLICATE_SECTION:
        case ZEL_ERROR_DUPLICATE_KEY:
            return true;
        default:
            return false;
    }
}

// Copies as much of text as fits into size bytes and always terminates it, except that a size of 0
// writes nothing. A null text gives an empty string. With size 8, "abcdefghij" keeps 7 bytes and
// target[7] takes the terminator.
void CopyCut(char* target, size_t size, const char* text) {
    if (size == 0) {
        return;
    }
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // The early return for size 0 matters here: size - 1 would wrap round to a huge value and cut
    // nothing.
    const size_t kept = length < size - 1 ? length : size - 1;
    if (kept > 0) {
        std::memcpy(target, text, kept);
    }
    target[kept] = 0;
}

}  // namespace

void FileProblem_set(FileProblem* problem, const WCHAR* directory, const WCHAR* fileName, uint32_t line,
                     int32_t errorNumber, const char* message) {
    if (problem == nullptr) {
        return;
    }
    // A failed join may leave anything in the buffer, so the path is emptied and the problem still
    // carries its line and message.
    if (!TextFile_joinPath(directory, fileName, problem->file, sizeof problem->file)) {
        problem->file[0] = 0;
    }
    problem->line = line;
    problem->errorNumber = errorNumber;
    CopyCut(problem->message, sizeof problem->message, message);
}

void FileProblem_describeLoad(FileProblem* problem, const WCHAR* directory, const WCHAR* fileName, int32_t status,
                              const IniDocument* document) {
    if (problem == nullptr) {
        return;
    }
    // The message is formatted before the line lookup and the path join, so nothing those calls do
    // can come between the load's failure and its text.
    char message[ERROR_REPORT_MESSAGE_SIZE];
    ErrorReport_formatThreadMessage(status, message, sizeof message);
    uint32_t line = 0;
    // errorOffset is read only for parse errors; for other failures the line stays 0, which
    // FileProblem_format leaves out.
    if (document != nullptr && IsParseError(status)) {
        line = TextFile_lineOf(directory, fileName, document->errorOffset);
    }
    FileProblem_set(problem, directory, fileName, line, status, message);
}

void FileProblem_describeUnwritable(FileProblem* problem, const WCHAR* directory, const WCHAR* fileName,
                                    int32_t status, const IniDocument* document, const WCHAR* text,
                                    const WCHAR* offender) {
    if (problem == nullptr) {
        return;
    }
    // The text is chosen by status alone, not taken from the thread's error message; this one
    // stands for any status not matched below.
    const char* message = "The file cannot be installed.";
    if (status == ERROR_MORE_DATA) {
        message = "A name or value of 2048 or more characters cannot be installed: it would not read back whole.";
    } else if (status == ERROR_INVALID_PARAMETER) {
        message = "A key name of more than 255 characters cannot be installed: the registry refuses it.";
    } else if (status == ERROR_BAD_PATHNAME) {
        message = "A section name that starts with a backslash cannot be installed: the registry refuses it.";
    }
    uint32_t line = 0;
    // The offender may lie outside this text, and then the line stays 0. The end itself counts as
    // inside: with a textLength of 10, text + 10 gives offset 10, while text + 11 gets no line.
    // The offset counts code units, not bytes.
    if (offender != nullptr && text != nullptr && document != nullptr && offender >= text &&
        offender <= text + document->textLength) {
        line = TextFile_lineOf(directory, fileName, static_cast<size_t>(offender - text));
    }
    FileProblem_set(problem, directory, fileName, line, status, message);
}

const char* FileProblem_format(const FileProblem* problem, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return buffer;
    }
    // Terminated before the null check, so a missing problem yields an empty string rather than
    // old contents.
    buffer[0] = 0;
    if (problem == nullptr) {
        return buffer;
    }
    if (problem->line != 0) {
        std::snprintf(buffer, size, "%s:%u: %s", problem->file, static_cast<unsigned>(problem->line),
                      problem->message);
    } else {
        std::snprintf(buffer, size, "%s: %s", problem->file, problem->message);
    }
    return buffer;
}

void FileProblem_print(const FileProblem* problem, FILE* stream) {
    if (problem == nullptr || stream == nullptr) {
        return;
    }
    // The 16 spare bytes cover the separators and the largest line number: ":" plus 10 digits plus
    // ": " make 13, so print never cuts the text.
    char line[sizeof problem->file + sizeof problem->message + 16];
    std::fprintf(stream, "%s\n", FileProblem_format(problem, line, sizeof line));
}

void FileProblem_reportUnwritable(const WCHAR* directory, const WCHAR* fileName, int32_t status,
                                  const IniDocument* document, const WCHAR* text, const WCHAR* offender) {
    FileProblem problem;
    FileProblem_describeUnwritable(&problem, directory, fileName, status, document, text, offender);
    std::fflush(stdout);
    FileProblem_print(&problem, stderr);
}

void FileProblem_reportLoad(const WCHAR* directory, const WCHAR* fileName, int32_t status,
                            const IniDocument* document) {
    FileProblem problem;
    FileProblem_describeLoad(&problem, directory, fileName, status, document);
    // Standard output may be buffered: the line comes after what the
    // command printed before it.
    std::fflush(stdout);
    FileProblem_print(&problem, stderr);
}
