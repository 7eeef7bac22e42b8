// Text at the Windows API's edge: the host's strings are UTF-8, the system's wide, and a
// failure is said in the system's own words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::host {

std::wstring widened(const std::string& text);
std::string narrowed(const wchar_t* text, std::size_t size);
// The system's message for an error code (GetLastError), without its trailing full stop.
std::string systemMessage(unsigned long code);
// The program's arguments in UTF-8, as the system holds them (argv has them in the code
// page, which cannot hold every name); empty if they cannot be had.
std::vector<std::string> commandLineArguments();

}  // namespace quorvel::host
