// The plugin process: command line, plugin-mode request loop and the big-stack thread they run on.
#pragma once

#include <cstdint>

// The stack the process runs on: a little more than 64 KiB per nesting level of host calls.
constexpr uint64_t OSA_PROCESS_STACK_BYTES = 0x4000000;

// The whole process on the calling thread: command line, then plugin or playback mode.
int32_t OsaProcessMain(int argc, char **argv);
// OsaProcessMain on a thread with OSA_PROCESS_STACK_BYTES of stack, streams set up.
int32_t OsaProcessRun(int argc, char **argv);
// Plugin mode: initialises the command layer with PluginHostCall and serves the host.
int32_t OsaPluginMode(int argc, char **argv);
