// The few operating-system calls the plugin process needs: raw standard streams, a big stack,
// folders and the files it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The most attempts one stream call makes when a read or write is interrupted (EINTR).
enum { PLATFORM_INTERRUPT_ATTEMPTS = 10 };

// One unbuffered read of descriptor 0 (retried only while interrupted). Returns what the
// runtime's read returned: bytes read, 0 at end of input, below 0 on error with errno set.
int64_t PlatformStdinRead(char *buffer, size_t count);
// One unbuffered write to descriptor 1 (retried only while interrupted). Returns what the
// runtime's write returned; a short write is not continued.
int64_t PlatformStdoutWrite(const char *text, size_t count);
// Prepares descriptors 0 and 1 for the conversation: binary mode, so no line ends are
// translated, and a host that closed its end makes a write fail instead of ending the process.
void PlatformStreamsSetUp();

typedef int32_t (*PlatformThreadBody)(void *argument);
// Runs body(argument) on a new thread with a stack of stackBytes and waits for it; when no
// such thread can be made, runs it on the calling thread. Returns the body's result.
int32_t PlatformRunWithStack(size_t stackBytes, PlatformThreadBody body, void *argument);

// True for a character that separates the folders of a path: '/', and on Windows '\\' too.
bool PlatformIsPathSeparator(char character);
// How many leading characters of path name where it starts (a root, a drive, a share) and are
// never a folder to make.
size_t PlatformPathRootLength(const char *path);
// Makes the folder path, whose parent must exist. True when path is a folder afterwards, made
// now or already there; false with errno set otherwise.
bool PlatformMakeFolder(const char *path);
// True when the open stream reads a regular file (not a folder, a device or a pipe).
bool PlatformFileIsRegular(std::FILE *file);
// Opens path for writing, created or emptied, as a descriptor child processes do not inherit
// and that writes exactly the bytes given. Returns the descriptor, or below 0 with errno set.
int PlatformOpenOutputFile(const char *path);
