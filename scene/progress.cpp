/*
 * Formats and prints a progress bar that redraws itself on one stderr line. startProgress decides
 * once whether to show it, advanceProgress counts and redraws, and finishProgress ends the line.
 * Nothing here locks, so threads sharing a Progress must take turns.
 */
#include "scene/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace vorlen::scene {
namespace {

// Rounds before choosing the unit, so 59.6 gives "1m00s", not "60s". From an hour up the seconds
// are dropped: 3725 gives "1h02m".
std::string formatDuration(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    else if (s >= 60)
        std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lds", s);
    return text;
}

}  // namespace

std::string progressLine(int done, int total, double seconds, int width) {
    char stats[96];
    if (done > 0 && seconds > 0.0) {
        const double fps = done / seconds;
        std::snprintf(stats, sizeof stats, "%d/%d %.1f fps, %s left", done, total, fps,
                      formatDuration((total - done) / fps).c_str());
    } else {
        std::snprintf(stats, sizeof stats, "%d/%d", done, total);
    }
    // The 3 covers "[" and "] ".
    const int barWidth = std::max(0, width - static_cast<int>(std::string(stats).size()) - 3);
    if (barWidth < 10) return stats;
    // With 23 characters of stats and width 60 the bar is 34 wide; 37 of 90 frames fill 34 * 37 /
    // 90 = 13.
    const int filled = total > 0 ? barWidth * done / total : 0;
    std::string line(1, '[');
    line.append(static_cast<size_t>(filled), '=')
        .append(static_cast<size_t>(barWidth - filled), ' ')
        .append("] ");
    if (filled > 0 && filled < barWidth) line[filled] = '>';
    return line.append(stats);
}

Progress startProgress(int totalFrames, bool quiet) {
    Progress p;
    p.total = totalFrames;
    p.stream = stderr;
    p.shown = !quiet && isatty(fileno(stderr));
    p.start = std::chrono::steady_clock::now();
    if (p.shown) std::fprintf(p.stream, "\r%s", progressLine(0, totalFrames, 0.0, 60).c_str());
    return p;
}

void advanceProgress(Progress& p) {
    ++p.done;
    if (!p.shown) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
    // Erases to the end of the line, since a shorter text would leave the old one's tail.
    std::fprintf(p.stream, "\r%s\033[K", progressLine(p.done, p.total, seconds, 60).c_str());
    std::fflush(p.stream);
}

void finishProgress(Progress& p) {
    if (p.shown) std::fprintf(p.stream, "\n");
    p.shown = false;
}

}  // namespace vorlen::scene
