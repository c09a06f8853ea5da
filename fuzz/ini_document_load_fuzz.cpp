// libFuzzer target for IniDocument_load: the input's bytes become an INI
// file that is loaded the way the commands load module.ini or a profile.
// The load must agree with a plain model: the bytes up to the first NUL
// decoded as strict UTF-8 (invalid text gives 2302, and a byte-order mark
// is no encoding but text outside a section, 2311), then parsed. Whatever
// loads must be a sound document over the text handed out, the model's
// document, and the same again with every line end made LF; a failure
// hands out no text and leaves a document only when the parse failed.
//
// The first input byte steers the run: 0xF0-0xFF make an allocation fail
// after (byte & 15) successes. The rest of the input is the file. Reading a
// file at the size limit costs milliseconds, so the limit is checked once at
// start instead, on files one byte below it and at it (sparse files: a short
// text followed by zero bytes).

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/text_file.h"
#include "fuzz/ini_document_checks.h"
#include "fuzz/quiet_debug_output.h"
#include "tvnlogging/tvnlogging.h"

namespace {

using zelfuzz::Require;
using Text = std::basic_string<WCHAR>;

std::string directory;  // the work directory, ending in '/'
Text wideDirectory;
constexpr WCHAR kFileName[] = WSTR("load.ini");

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF)
// to UTF-16, or nothing for invalid text.
std::optional<Text> DecodeUtf8(const std::string& bytes) {
    Text text;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        uint32_t point = 0;
        size_t length = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            point = lead, length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            point = lead & 0x1F, length = 2, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            point = lead & 0x0F, length = 3, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            point = lead & 0x07, length = 4, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + length > bytes.size()) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
        if (point >= 0x10000) {
            text += static_cast<WCHAR>(0xD800 + ((point - 0x10000) >> 10));
            text += static_cast<WCHAR>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            text += static_cast<WCHAR>(point);
        }
        i += length;
    }
    return text;
}

// text with every CR LF pair and every lone CR made one LF.
Text WithLfLineEnds(const Text& text) {
    Text result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            result += u'\n';
        } else {
            result += text[i];
        }
    }
    return result;
}

void WriteInput(const uint8_t* data, size_t size, off_t extendTo) {
    const std::string path = directory + "load.ini";
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(file >= 0, "the work file opens");
    for (size_t written = 0; written < size;) {
        const ssize_t n = write(file, data + written, size - written);
        Require(n > 0, "the work file is written");
        written += static_cast<size_t>(n);
    }
    if (extendTo > 0) Require(ftruncate(file, extendTo) == 0, "the work file is extended");
    close(file);
}

void RemoveWorkDirectory() {
    unlink((directory + "load.ini").c_str());
    rmdir(directory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where the system has a memory file system: one file is
    // written for every input.
    const char* temp = std::getenv("TMPDIR");
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (temp != nullptr ? temp : "/tmp");
    std::string pattern = std::string(base) + "/ini_document_load_fuzz.XXXXXX";
    Require(mkdtemp(pattern.data()) != nullptr, "a work directory is made");
    directory = pattern + "/";
    std::atexit(RemoveWorkDirectory);
    zelfuzz::DiscardDebugOutput();
    wideDirectory.assign(directory.begin(), directory.end());

    // Below the limit the zero bytes end the text; at it the file is refused.
    static const char kText[] = "[s]\nk=v\n";
    for (const off_t size : {static_cast<off_t>(TEXT_FILE_SIZE_LIMIT) - 1, static_cast<off_t>(TEXT_FILE_SIZE_LIMIT)}) {
        WriteInput(reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1, size);
        IniDocument* document = nullptr;
        WCHAR* text = nullptr;
        const int32_t result = IniDocument_load(wideDirectory.c_str(), kFileName, &document, &text);
        if (size < static_cast<off_t>(TEXT_FILE_SIZE_LIMIT)) {
            Require(result == 0 && Dictionary_count(document) == 1 && document->textLength == 8,
                    "a file below the limit loads");
        } else {
            Require(result == 2301 && document == nullptr && text == nullptr, "a file at the limit is refused");
        }
        IniDocument_release(&document, &text);
        ZELClientError_clearThreadErrorMessage();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t control = data[0];
    const bool failAllocation = control >= 0xF0;
    WriteInput(data + 1, size - 1, 0);

    const char* content = reinterpret_cast<const char*>(data + 1);
    const std::string bytes(content, strnlen(content, size - 1));
    const std::optional<Text> decoded = DecodeUtf8(bytes);
    int32_t expected = 0;
    Text modelText;
    IniDocument* model = nullptr;
    if (!decoded) {
        expected = 2302;
    } else {
        modelText = *decoded;
        expected = IniDocument_parse(&model, modelText.data());
        if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            Require(expected == 2311, "a byte-order mark is text outside a section");
        }
    }
    ZELClientError_clearThreadErrorMessage();

    IniDocument* document = nullptr;
    WCHAR* text = reinterpret_cast<WCHAR*>(&text);
    if (failAllocation) MemorySeam_failAfter(control & 0x0F, false);
    const int32_t result = IniDocument_load(wideDirectory.c_str(), kFileName, &document, &text);
    MemorySeam_failAfter(-1, false);

    // Memory that runs out on the way gives 2302, or 2313 when the
    // sections read before it hold a duplicate (the duplicate check ends
    // every parse that read a section, and its result comes first).
    Require(result == expected || (failAllocation && (result == 2302 || result == 2313)),
            "the load gives the model's result");
    if (result == 0) {
        Require(text != nullptr, "a load hands out its text");
        Require(document->textLength == modelText.size(), "the document measured the decoded text");
        zelfuzz::RequireSoundDocument(document, text, text + document->textLength + 1);
        Require(zelfuzz::SameDocuments(document, model), "the load gives the model's document");

        Text lfText = WithLfLineEnds(*decoded);
        IniDocument* lf = nullptr;
        Require(IniDocument_parse(&lf, lfText.data()) == 0, "the text with LF line ends parses too");
        Require(zelfuzz::SameDocuments(document, lf), "line ends of any kind give the same document");
        IniDocument_destroy(&lf);
    } else {
        Require(text == nullptr, "a failed load hands out no text");
        if (result == 2302 && !failAllocation) {
            Require(document == nullptr, "a failed read or decoding leaves the document untouched");
        } else if (result != 2302) {
            Require(document != nullptr, "a failed parse leaves its partial document");
        }
        ZELClientError* message = ZELClientError_getThreadErrorMessage();
        Require(message != nullptr, "a failed load records the thread's error message");
        ZELClientError_destroy(message);
        ZELClientError_clearThreadErrorMessage();
    }
    IniDocument_release(&document, &text);
    if (model != nullptr) IniDocument_destroy(&model);
    return 0;
}
