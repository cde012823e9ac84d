// Marks the plugin's two exported entries for the executable and the shared library.
#pragma once

#if defined(_WIN32)
#define OSA_EXPORT extern "C" __declspec(dllexport)
#else
#define OSA_EXPORT extern "C" __attribute__((visibility("default")))
#endif
