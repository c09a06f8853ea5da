// Progress of long work on standard error. The line is padded with blanks
// to the width it had before, so that a shorter text leaves nothing of the
// longer one behind, and it is written with one write so that it never
// interleaves with other output.

#include "core/progress.h"

#include <chrono>
#include <cstdio>

#include "platform/zel_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDefaultDelayMilliseconds = 1000;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

struct State {
    // The library is loaded as the console tool starts: the command's time
    // counts from then, its loading of files included.
    Clock::time_point began_at = Clock::now();
    std::chrono::milliseconds delay{kDefaultDelayMilliseconds};
    const char* label = nullptr;
    const char* unit = nullptr;
    uint32_t total = 0;
    bool shown = false;       // a line is on the terminal
    int width = 0;            // characters of the line shown
    Clock::time_point drawnAt;
};

State g_state;

void draw(uint32_t done) {
    char line[256];
    int length = Console_snprintf(line, sizeof line, "\r%s: %lu of %lu %s", g_state.label,
                                  static_cast<unsigned long>(done), static_cast<unsigned long>(g_state.total),
                                  g_state.unit);
    if (length < 0) return;
    if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
    int width = length - 1;
    int padding = g_state.width > width ? g_state.width - width : 0;
    Console_fprintf(stderr, "%s%*s", line, padding, "");
    fflush(stderr);
    g_state.width = width;
    g_state.shown = true;
    g_state.drawnAt = Clock::now();
}

}  // namespace

void Progress_start(const char* label, const char* unit, uint32_t total) {
    g_state.label = label != nullptr ? label : "";
    g_state.unit = unit != nullptr ? unit : "";
    g_state.total = total;
    if (g_state.shown) draw(0);
}

void Progress_advance(uint32_t done) {
    if (g_state.label == nullptr) return;
    Clock::time_point now = Clock::now();
    if (now - g_state.began_at < g_state.delay) return;
    if (g_state.shown && now - g_state.drawnAt < kRedrawInterval && done < g_state.total) return;
    if (!Console_standardErrorIsTerminal()) return;
    draw(done);
}

void Progress_hide(void) {
    if (g_state.shown) {
        Console_fprintf(stderr, "\r%*s\r", g_state.width, "");
        fflush(stderr);
    }
    g_state.shown = false;
    g_state.width = 0;
}

void Progress_finish(void) {
    Progress_hide();
    g_state.label = nullptr;
}

void ProgressSeam_restart(uint32_t delayMilliseconds) {
    Progress_finish();
    g_state.began_at = Clock::now();
    g_state.delay = std::chrono::milliseconds(delayMilliseconds);
}
