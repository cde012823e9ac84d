// On Windows, makes thread_local objects be destroyed before their thread's storage is released.
#if defined(_WIN32)
#include <cxxabi.h>

namespace {

void NoThreadExitWork(void *) {}

} // namespace

// With this runtime a thread's thread_local storage is released by one thread-exit callback
// and its thread_local objects are destroyed by another, in the order the two were first
// needed; storage usually comes first, so destructors (the JSON block lists, the event-log
// history) would run on freed memory and a thread could hang or crash as it ends. Needing the
// destructor callback before any thread_local is touched puts the destructors first. It lives
// in the lowest layer, so that every program with any layer of the plugin has it.
extern "C" __attribute__((constructor(101))) void GenThreadExitOrder() {
    abi::__cxa_thread_atexit(NoThreadExitWork, nullptr, nullptr);
}
#endif
