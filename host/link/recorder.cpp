// Playback record writer.
#include "host/link/recorder.h"

#include <sys/time.h>
#include <ctime>

namespace rimuhost {

Recorder::~Recorder() {
    close();
}

bool Recorder::open(const std::string &path, bool timeStamps, std::string *error) {
    close();
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        if (error != nullptr) {
            *error = "cannot open record file " + path;
        }
        return false;
    }
    timeStamps_ = timeStamps;
    folded_ = 0;
    return true;
}

void Recorder::close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void Recorder::writeLine(const char *label, std::string_view text) {
    if (file_ == nullptr) {
        return;
    }
    if (timeStamps_) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        struct tm local;
        localtime_r(&now.tv_sec, &local);
        std::fprintf(file_, "%02d:%02d:%02d.%06ld ", local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<long>(now.tv_usec));
    }
    std::fputs(label, file_);
    std::fputs(": ", file_);
    // A record line holds one message; a line break inside one would split it in two.
    bool folded = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
            folded = true;
        }
        std::fputc(c, file_);
    }
    std::fputc('\n', file_);
    std::fflush(file_);
    if (folded) {
        ++folded_;
    }
}

} // namespace rimuhost
