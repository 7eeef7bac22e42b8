// The system's MessageBeep from user32, behind the simulated runtime's counting one. It is
// looked up at run time: this DLL exports a MessageBeep of its own, which the library binds
// to exactly as to the vendor runtime's, and so it cannot also import one by that name.
#include <windows.h>

namespace quorvel::sim {

int platformMessageBeep(UINT uType) {
    using Beep = BOOL(WINAPI*)(UINT);
    static const Beep systemBeep = [] {
        HMODULE user32 = LoadLibraryW(L"user32.dll");
        return user32 != nullptr
                   ? reinterpret_cast<Beep>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBeep")))
                   : nullptr;
    }();
    return systemBeep != nullptr ? systemBeep(uType) : 0;
}

}  // namespace quorvel::sim
