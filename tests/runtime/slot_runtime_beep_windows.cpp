// The slot-placed fake runtime counts the library's beeps on Windows as the simulated runtime
// does: the caller's imports of user32's MessageBeep are redirected to it.
#include "beep_import_windows.h"

extern "C" void slotRuntimeRedirectBeeps(const void* caller, int (*replacement)(unsigned)) {
    quorvel::sim::redirectBeepImports(caller, replacement);
}
