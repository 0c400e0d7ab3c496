// Entry point of vexa.dll (built into the DLL only, not into the static library of the tests).
//
// It does no work: the library needs no set-up at load and no clean-up at unload (its tables are
// static, and VexaDllInit is the caller's to run). Loading succeeds for the four notifications
// the system sends (process detach 0, process attach 1, thread attach 2, thread detach 3); any
// other code is not a notification of this entry point and is refused.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_DETACH:
    case DLL_PROCESS_ATTACH:
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
        return TRUE;
    default:
        return FALSE;
    }
}
