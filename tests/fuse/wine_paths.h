// Under Wine, a program of the build machine (the broker, its Python) and a Windows test name
// the same file differently: these turn one name into the other, through Wine's own kernel32
// functions. Empty when they are not there (not under Wine) or the name cannot be turned.
#pragma once

#include <string>

std::string windowsPathOf(const std::string& systemPath);
std::string systemPathOf(const std::string& windowsPath);
