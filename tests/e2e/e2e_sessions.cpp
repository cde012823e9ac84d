// Running tarnsim sessions against the plugin process and collecting what each left behind.
#include "e2e_sessions.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace e2e {

namespace {

// Generous: a session takes about a second, several under the sanitizers; a hang is caught by
// tarnsim's own timeout first.
constexpr int kSessionTimeoutSeconds = 300;
// How long a plugin may take to end after its host hung up.
constexpr int kPluginEndSeconds = 30;

// The one store of the process, reached through Store(). Its directory holds the .rec, .err,
// .exit, .out and .playback files of the sessions, and the destructor removes it at normal program
// end, so a recordPath in a result can be read until then. The error_code form keeps a failed
// removal from throwing out of the destructor.
struct SessionStore {
    std::string dir = MakeTempDir("rimu_e2e");
    std::map<std::string, SessionResult> results;
    ~SessionStore() {
        std::error_code ec;
        if (!dir.empty()) {
            std::filesystem::remove_all(dir, ec);
        }
    }
};

// A local static is built on first use, so the directory is made only once something asks for a
// session or a path.
SessionStore &Store() {
    static SessionStore store;
    return store;
}

std::string FilePath(const std::string &name, const char *suffix) {
    return Store().dir + "/" + name + suffix;
}

} // namespace

// Built at program start, in no fixed order against globals of other source files; read it from
// running tests, not from another file's global initializer.
const SessionSpec kDemoSession = {"demo", {"--target", "demo"}};

// A name that already has a result is skipped, whatever its args. Results are stored only at the
// end, so names must also be unique within one call.
void RunSessions(const std::vector<SessionSpec> &descs) {
    SessionStore &store = Store();
    std::vector<SessionSpec> fresh;
    for (const SessionSpec &s : descs) {
        if (store.results.count(s.name) == 0) {
            fresh.push_back(s);
        }
    }
    // Entry i of fresh, sessions, playbacks, ran and replayed is the same session; the loop that
    // collects results relies on that.
    std::vector<ChildCommand> sessions, playbacks;
    for (const SessionSpec &s : fresh) {
        ChildCommand c;
        c.argv = {TARNSIM_EXE, "--plugin",
                  std::string(RIMU_SOURCE_DIR) + "/tests/e2e/capture_plugin.sh"};
        c.argv.insert(c.argv.end(), s.args.begin(), s.args.end());
        c.argv.push_back("--record");
        c.argv.push_back(FilePath(s.name, ".rec"));
        c.extraEnv = {std::string("E2E_PLUGIN=") + RIMU_OSA_EXE,
                      "E2E_STDERR=" + FilePath(s.name, ".err"),
                      "E2E_EXIT=" + FilePath(s.name, ".exit")};
        c.stdoutPath = FilePath(s.name, ".out");
        sessions.push_back(c);

        ChildCommand p;
        p.argv = {RIMU_OSA_EXE, "-file", FilePath(s.name, ".rec")};
        p.stdoutPath = FilePath(s.name, ".playback");
        playbacks.push_back(p);
    }
    std::vector<ChildOutcome> ran =
        RunChildren(sessions, ChildParallelism(), kSessionTimeoutSeconds);
    // A second batch, because each playback reads the .rec file that its session writes in the
    // first.
    std::vector<ChildOutcome> replayed =
        RunChildren(playbacks, ChildParallelism(), kSessionTimeoutSeconds);
    for (size_t i = 0; i < fresh.size(); ++i) {
        const std::string &name = fresh[i].name;
        // A plugin that tarnsim stopped waiting for may still be finishing.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPluginEndSeconds);
        // The .exit file is the sign that the plugin has ended, so standard error is read only
        // after this wait. Each session gets its own deadline; when it passes, collecting goes on.
        while (!std::filesystem::exists(FilePath(name, ".exit")) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        SessionResult r;
        r.tarnsim = ran[i];
        r.recordPath = FilePath(name, ".rec");
        r.record = ParseRecord(ReadWholeFile(r.recordPath));
        r.pluginErr = ReadWholeFile(FilePath(name, ".err"));
        std::string exitText = ReadWholeFile(FilePath(name, ".exit"));
        // atoi would turn empty text into 0, a normal exit, so that case becomes -1.
        r.pluginExit = exitText.empty() ? -1 : std::atoi(exitText.c_str());
        r.playback = replayed[i];
        store.results[name] = r;
    }
}

// Map entries do not move, so the reference stays good when later sessions are added. An unknown
// name gives an empty result with pluginExit -1.
const SessionResult &Session(const std::string &name) {
    static const SessionResult kNone;
    auto it = Store().results.find(name);
    return it == Store().results.end() ? kNone : it->second;
}

std::string PlaybackSuccessLine(const std::string &recordPath) {
    std::string text = ReadWholeFile(recordPath);
    size_t lines = 0;
    for (char c : text) {
        // The comparison adds 1 or 0, so newline characters are counted: "a\nb\n" gives 2.
        lines += c == '\n';
    }
    return "Successfully played back all " + std::to_string(lines) + " lines from " + recordPath +
           ".\n";
}

} // namespace e2e
