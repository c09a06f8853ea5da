// Debugger output. Windows hands these texts to an attached debugger; here
// they go to syslog at debug priority under the ident "zelconfs", or to
// the sink a test installed.
#include "platform/platform_seams.h"
#include "platform/zel_platform.h"

#include <syslog.h>

#include <mutex>

namespace {

std::mutex gSinkLock;
PlatformDebugSink gSink = nullptr;
void* gSinkContext = nullptr;
std::once_flag gSyslogOpened;

void Emit(const char* text) {
    PlatformDebugSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> guard(gSinkLock);
        sink = gSink;
        context = gSinkContext;
    }
    if (sink != nullptr) {
        sink(text, context);
        return;
    }
    std::call_once(gSyslogOpened, [] { openlog("zelconfs", LOG_PID, LOG_USER); });
    syslog(LOG_DEBUG, "%s", text);
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    if (text != nullptr) {
        Emit(text);
    }
}

void OutputDebugStringW(LPCWSTR text) {
    if (text == nullptr) {
        return;
    }
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return;
    }
    auto* narrow = static_cast<char*>(Memory_allocate(static_cast<size_t>(size)));
    if (narrow == nullptr) {
        return;
    }
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, size, nullptr, nullptr) > 0) {
        Emit(narrow);
    }
    Memory_free(narrow);
}

void PlatformSeam_captureDebugOutput(PlatformDebugSink sink, void* context) {
    std::lock_guard<std::mutex> guard(gSinkLock);
    gSink = sink;
    gSinkContext = context;
}
