/*
 * Converts between the UTF-16 of the Windows API and the host's UTF-8, and uses that for system
 * messages and command line arguments. Each conversion calls the API twice, first to measure and
 * then to fill a string of exactly that size; lengths are passed explicitly, so no terminating
 * null is counted.
 */
#include "windows_text.h"

#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cwchar>

namespace quorvel::host {

// Empty text measures as 0 and comes back as an empty string.
std::wstring widened(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

std::string narrowed(const wchar_t* text, std::size_t size) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

std::string systemMessage(unsigned long code) {
    // Asked for in UTF-16 and turned into UTF-8: the ANSI form would give the code page's bytes,
    // which are not UTF-8 wherever the message has a letter outside ASCII.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code the system has no text for still gives a message, "error " and its number.
    std::string message = length > 0 ? narrowed(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and line break; "Access is denied.\r\n" becomes "Access
    // is denied", ready to stand inside a longer line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

std::vector<std::string> commandLineArguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrowed(wide[i], std::wcslen(wide[i])));
    // The pointers and the strings share one block, so a single call frees them, after the copies
    // are made.
    LocalFree(wide);
    return arguments;
}

}  // namespace quorvel::host
