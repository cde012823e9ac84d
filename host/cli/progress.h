// A line of progress on a terminal, for sessions that take longer than a second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

namespace rimuhost {

class Progress {
  public:
    // Seconds since some fixed point; the steady clock unless a test gives its own.
    using Clock = std::function<double()>;

    // Shows nothing unless enabled (standard error is a terminal, say).
    Progress(FILE *out, bool enabled, Clock clock = nullptr);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Counts so far; the line is drawn once a second has passed, then redrawn five times a
    // second at most.
    void update(int64_t serviceRequests, int64_t hostRequests);
    // Clears the line, if one was drawn.
    void finish();

    bool shown() const { return shown_; }

  private:
    FILE *out_;
    bool enabled_;
    Clock clock_;
    double started_;
    double lastDrawn_ = -1;
    bool shown_ = false;
    size_t lastLength_ = 0;
};

} // namespace rimuhost
