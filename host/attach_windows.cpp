// The module's entry routine, called by the Windows loader with the module handle.
#include "host/module_directory.hpp"

#include <windows.h>

// The directory is worked out once, at process attach: every later attach would only write the
// same characters again, possibly while Load reads them on another thread.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        char path[ats::module_directory_size];
        const DWORD length = GetModuleFileNameA(module, path, sizeof path);
        // 0 is a failure; a full buffer means the path was truncated.
        if (length != 0 && length < sizeof path) {
            ats::module_directory = ats::directory_of_module_path({path, length});
        }
    }
    return TRUE;
}
