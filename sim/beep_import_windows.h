// Counting the library's beeps on Windows. The library calls user32's MessageBeep through its
// import table, as any program does; a runtime that wants to see those calls (the simulated
// one counts them) points that one import entry of a module at its own function. Nothing in the
// library knows about it.
#pragma once

namespace quorvel::sim {

using BeepFunction = int (*)(unsigned type);

// user32's own MessageBeep; null when user32 is not loaded (safe during DLL initialisation).
BeepFunction systemMessageBeep();

// Redirects every import of user32's MessageBeep in the module that holds `addressInModule`
// (an address of its code, or null for the program itself) to `replacement`. Calling it again
// for the same module changes nothing.
void redirectBeepImports(const void* addressInModule, BeepFunction replacement);

}  // namespace quorvel::sim
