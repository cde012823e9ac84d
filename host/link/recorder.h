// Writes a conversation as a playback record: one "TARN: " or "PLUGIN: " line per message.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace rimuhost {

class Recorder {
  public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // With timeStamps, each line starts with the wall-clock time "HH:MM:SS.mmmmmm ", which
    // playback skips as a prefix of digits, colons, points and blanks.
    bool open(const std::string &path, bool timeStamps, std::string *error);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    void fromHost(std::string_view text) { writeLine("TARN", text); }
    void fromPlugin(std::string_view text) { writeLine("PLUGIN", text); }

    // Number of messages whose line breaks had to be turned into blanks to fit on one line.
    int foldedMessages() const { return folded_; }

  private:
    void writeLine(const char *label, std::string_view text);

    FILE *file_ = nullptr;
    bool timeStamps_ = false;
    int folded_ = 0;
};

} // namespace rimuhost
