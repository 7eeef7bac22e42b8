// user32's MessageBeep, and the redirection of a module's imports of it (beep_import_windows.h).
// The module's import table holds, for each imported function, the address the loader bound;
// the entries that hold user32's MessageBeep are rewritten in place.
#include "beep_import_windows.h"

#include <windows.h>

namespace quorvel::sim {

// Finds user32 only if it is already loaded, and takes no reference to it; null otherwise, which
// makes redirectBeepImports do nothing.
BeepFunction systemMessageBeep() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<BeepFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBeep")));
}

// A null addressInModule selects the program's executable, any other value the module containing
// that address. Slots are matched by bound address, not by name, so repeating the call finds
// nothing left to change in slots already redirected.
void redirectBeepImports(const void* addressInModule, BeepFunction replacement) {
    const BeepFunction original = systemMessageBeep();
    if (original == nullptr || replacement == nullptr) return;
    HMODULE module = nullptr;
    if (addressInModule == nullptr) {
        module = GetModuleHandleW(nullptr);
    } else if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   static_cast<LPCWSTR>(addressInModule), &module)) {
        return;
    }
    if (module == nullptr) return;

    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return;
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;

    // Offsets in the headers are relative to the load address, hence base + ...; a descriptor
    // whose Name is 0 ends the table.
    for (auto* entry =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        // FirstThunk is the array the loader filled with bound addresses and the module calls
        // through; a zero entry ends it.
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
             slot->u1.Function != 0; ++slot) {
            if (slot->u1.Function != reinterpret_cast<ULONG_PTR>(original)) continue;
            DWORD protection = 0;
            // The slot's page may be read-only once loading is done, so writing without this could
            // fault. If the protection cannot be changed, the slot keeps its old target.
            if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE,
                                &protection))
                continue;
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            // Puts the page's former protection back; the last argument must not be null or the
            // call fails, so the variable is reused.
            VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
            FlushInstructionCache(GetCurrentProcess(), &slot->u1.Function,
                                  sizeof slot->u1.Function);
        }
    }
}

}  // namespace quorvel::sim
