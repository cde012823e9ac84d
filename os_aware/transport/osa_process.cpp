// The plugin process: command line, plugin-mode request loop and the big-stack thread they run on.
#include "os_aware/transport/osa_process.h"

#include <cstdio>

#include "os_aware/event_log/event_log.h"
#include "os_aware/command_registry/osa_commands.h"
#include "os_aware/transport/osa_playback.h"
#include "os_aware/transport/osa_stdio.h"
#include "os_aware/platform/platform.h"
#include "base/gen.h"

namespace {

const char *const kInfoChannel = "OSA__Info";
const char *const kUsageFormat = "%s [-help | [-ignore_error] -file <JsonRecordPlaybackFile>]\n";

bool IsOption(const char *argument, const char *shortName, const char *longName) {
    return gen_strcaseequal(argument, shortName) || gen_strcaseequal(argument, longName);
}

struct ProcessArguments {
    int argc;
    char **argv;
};

int32_t ProcessThreadBody(void *raw) {
    const ProcessArguments *arguments = static_cast<const ProcessArguments *>(raw);
    int32_t code = OsaProcessMain(arguments->argc, arguments->argv);
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}

} // namespace

int32_t OsaPluginMode(int argc, char **argv) {
    OsaCommandsInit(argc, argv, PluginHostCall);
    return PluginServe();
}

int32_t OsaProcessMain(int argc, char **argv) {
    EventLogInstallMessageSink();
    if (argc <= 1) {
        return OsaPluginMode(argc, argv);
    }
    const char *playbackFile = nullptr;
    bool syntaxError = false;
    for (int i = 1; i < argc && !syntaxError; ++i) {
        const char *argument = argv[i];
        if (IsOption(argument, "-h", "-help")) {
            std::printf(kUsageFormat, argv[0]);
            EventLogText(kInfoChannel, "Exit with 0 (help)");
            return 0;
        }
        if (gen_strcaseequal(argument, "-ignore_error")) {
            PlaybackIgnoreErrors = true;
        } else if (IsOption(argument, "-f", "-file")) {
            if (i + 1 >= argc) {
                syntaxError = true;
            } else {
                if (playbackFile != nullptr) {
                    std::fputs("Only one playback file is allowed.\n", stderr);
                    syntaxError = true;
                }
                playbackFile = argv[++i];
            }
        } else {
            syntaxError = true;
        }
    }
    // Options without a playback file (only -ignore_error) name nothing to do.
    if (playbackFile == nullptr) {
        syntaxError = true;
    }
    if (syntaxError) {
        std::fprintf(stderr, kUsageFormat, argv[0]);
        EventLogPrintf(kInfoChannel, "Exit with 1 (syntaxError %d)", 1);
        return 1;
    }
    OsaCommandsInit(argc, argv, PlaybackHostCall);
    int32_t result = PlaybackRun(playbackFile);
    EventLogPrintf(kInfoChannel, "Exit with %d (from playback)", result);
    return result;
}

int32_t OsaProcessRun(int argc, char **argv) {
    PlatformStreamsSetUp();
    ProcessArguments arguments{argc, argv};
    return PlatformRunWithStack(size_t(OSA_PROCESS_STACK_BYTES), ProcessThreadBody, &arguments);
}
