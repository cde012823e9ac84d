// The out-of-process driver: pipes, time-outs, transport faults and the plugin's end.
#include "host/link/process_link.h"

#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace rimuhost {

ProcessLink::~ProcessLink() {
    process_.stop();
}

bool ProcessLink::start(const std::string &path, const std::vector<std::string> &args,
                        const std::vector<std::string> &extraEnv, std::string *error) {
    inputClosed_ = false;
    return process_.start(path, args, extraEnv, error);
}

static std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

std::string ProcessLink::endedText() {
    int status = 0;
    if (process_.waitExit(1000, &status)) {
        return "the plugin ended (" + describeStatus(status) + ")";
    }
    return "the plugin closed its output";
}

bool ProcessLink::sendAnswer(const std::string &text, FaultMode fault) {
    bool ok = true;
    switch (fault) {
    case FaultMode::Split:
        recordHost(text);
        ok = process_.writeText(text, 1);
        break;
    case FaultMode::Close: {
        std::string half = text.substr(0, text.size() / 2);
        recordHost(half);
        process_.writeText(half);
        process_.closeInput();
        inputClosed_ = true;
        return true;
    }
    case FaultMode::Delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(faultPlan().delayMs));
        recordHost(text);
        ok = process_.writeText(text);
        break;
    default:
        recordHost(text);
        ok = process_.writeText(text);
        break;
    }
    return ok;
}

CallOutcome ProcessLink::exchange(const std::string &requestText, std::string *responseText,
                                  FlatRequest *response, std::string *error) {
    if (inputClosed_) {
        *error = "the host has closed the plugin's input";
        markEnded();
        return CallOutcome::Misbehaved;
    }
    if (!process_.running() || !process_.writeText(requestText)) {
        *error = "cannot write to the plugin: " + endedText();
        noteMisbehaviour(*error);
        markEnded();
        return CallOutcome::Misbehaved;
    }
    for (;;) {
        std::string text;
        ReadResult read = process_.readMessage(&text, timeoutMs_);
        if (read == ReadResult::Timeout) {
            *error = "no message from the plugin within " + std::to_string(timeoutMs_) + " ms";
            noteMisbehaviour(*error);
            process_.stop();
            markEnded();
            return CallOutcome::Misbehaved;
        }
        if (read == ReadResult::Closed) {
            *error = endedText();
            if (!process_.pendingBytes().empty()) {
                *error += " in the middle of a message: " + process_.pendingBytes();
            }
            markEnded();
            int status = 0;
            bool cleanEnd = process_.waitExit(0, &status) && WIFEXITED(status);
            // Once the host has closed the pipe, a plugin that ends is doing the right thing.
            if (!(inputClosed_ && cleanEnd)) {
                noteMisbehaviour(*error);
            }
            return CallOutcome::Misbehaved;
        }
        if (read == ReadResult::Invalid) {
            *error =
                "the plugin wrote bytes that cannot begin a message: " + process_.pendingBytes();
            recordPlugin(process_.pendingBytes());
            noteMisbehaviour(*error);
            process_.stop();
            markEnded();
            return CallOutcome::Misbehaved;
        }
        recordPlugin(text);
        std::string answerText;
        FaultMode fault = FaultMode::None;
        // The answer's scan points into the text it keeps.
        responseText->swap(text);
        MessageKind kind = takePluginMessage(*responseText, response, &answerText, &fault);
        if (kind == MessageKind::Response) {
            return CallOutcome::Answered;
        }
        if (kind == MessageKind::Invalid) {
            *error = misbehaviour();
            process_.stop();
            markEnded();
            return CallOutcome::Misbehaved;
        }
        if (ended()) {
            // A nested host request found the plugin gone; nothing more to answer.
            *error = "the plugin ended during a nested request";
            return CallOutcome::Misbehaved;
        }
        if (!inputClosed_ && !sendAnswer(answerText, fault)) {
            *error = "cannot write to the plugin: " + endedText();
            noteMisbehaviour(*error);
            markEnded();
            return CallOutcome::Misbehaved;
        }
    }
}

bool ProcessLink::finish(int *exitCode, std::string *error) {
    process_.closeInput();
    int status = 0;
    if (!process_.waitExit(timeoutMs_, &status)) {
        *error = "the plugin did not end within " + std::to_string(timeoutMs_) + " ms";
        process_.stop();
        *exitCode = -1;
        return false;
    }
    if (WIFEXITED(status)) {
        *exitCode = WEXITSTATUS(status);
        return true;
    }
    *exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    *error = "the plugin ended abnormally (" + describeStatus(status) + ")";
    return false;
}

bool ProcessLink::finish(std::vector<std::string> *notes) {
    bool behaved = true;
    int exitCode = 0;
    std::string endError;
    if (!ended() && !finish(&exitCode, &endError)) {
        notes->push_back(endError);
        behaved = false;
    } else if (!ended() && exitCode != 0) {
        notes->push_back("the plugin ended with exit code " + std::to_string(exitCode));
        behaved = false;
    }
    if (!process_.errorText().empty()) {
        notes->push_back("the plugin's standard error:\n" + process_.errorText());
    }
    return behaved;
}

} // namespace rimuhost
