// A line of progress on a terminal, for sessions that take longer than a second.
#include "host/cli/progress.h"

#include <chrono>
#include <string>

namespace rimuhost {

namespace {

constexpr double kQuietSeconds = 1.0;
constexpr double kRedrawSeconds = 0.2;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Progress::Progress(FILE *out, bool enabled, Clock clock)
    : out_(out), enabled_(enabled), clock_(clock ? std::move(clock) : Clock(steadySeconds)),
      started_(clock_()) {}

void Progress::update(int64_t serviceRequests, int64_t hostRequests) {
    if (!enabled_) {
        return;
    }
    double now = clock_();
    if (now - started_ < kQuietSeconds || (shown_ && now - lastDrawn_ < kRedrawSeconds)) {
        return;
    }
    char line[160];
    int n = std::snprintf(line, sizeof line,
                          "tarnsim: %lld service requests served, %lld host requests, %.0f s",
                          static_cast<long long>(serviceRequests),
                          static_cast<long long>(hostRequests), now - started_);
    size_t length = n > 0 ? static_cast<size_t>(n) : 0;
    // Blanks over what is left of a longer earlier line.
    std::string pad(lastLength_ > length ? lastLength_ - length : 0, ' ');
    std::fprintf(out_, "\r%s%s", line, pad.c_str());
    std::fflush(out_);
    lastLength_ = length;
    lastDrawn_ = now;
    shown_ = true;
}

void Progress::finish() {
    if (!shown_) {
        return;
    }
    std::fprintf(out_, "\r%s\r", std::string(lastLength_, ' ').c_str());
    std::fflush(out_);
    shown_ = false;
    lastLength_ = 0;
}

} // namespace rimuhost
