// The plugin as a child process: spawned with pipes on its standard streams.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace rimuhost {

enum class ReadResult {
    Message, // one whole message was read
    Closed,  // the plugin closed its output (or ended) before a whole message
    Timeout, // no whole message within the time allowed
    Invalid, // the bytes cannot begin a JSON object
};

class PluginProcess {
  public:
    PluginProcess() = default;
    ~PluginProcess();
    PluginProcess(const PluginProcess &) = delete;
    PluginProcess &operator=(const PluginProcess &) = delete;

    // Starts path with args (argv[1] on); extraEnv entries ("NAME=value") are added to the
    // environment. The plugin's standard error is collected (see errorText()).
    bool start(const std::string &path, const std::vector<std::string> &args,
               const std::vector<std::string> &extraEnv, std::string *error);

    // Writes the whole text; with chunkSize above 0, in writes of that many bytes.
    bool writeText(const std::string &text, size_t chunkSize = 0);
    // Reads one whole message into *message (the exact bytes, without leading blanks).
    ReadResult readMessage(std::string *message, int timeoutMs);
    // Closes the plugin's standard input (end of input for it).
    void closeInput();
    // Waits for the process to end; false on timeout. *status is the waitpid status.
    bool waitExit(int timeoutMs, int *status);
    // Kills the process if it still runs and reaps it.
    void stop();

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Bytes read after the last whole message that belong to no message yet.
    const std::string &pendingBytes() const { return pending_; }
    const std::string &errorText() const { return stderrText_; }

  private:
    void drainStderr();

    pid_t pid_ = -1;
    int toPlugin_ = -1;
    int fromPlugin_ = -1;
    int stderrFromPlugin_ = -1;
    std::string pending_;
    std::string stderrText_;
    bool exited_ = false;
    int exitStatus_ = 0;
};

} // namespace rimuhost
