// Text at the edge of the Windows API: our UTF-8 strings as the wide strings its file and module
// functions take, and a system error code as words.
#pragma once

#include <cstdint>
#include <string>

namespace vorlen::host {

std::wstring wideText(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);
// The system's message for an error code (GetLastError), without its line break.
std::string systemErrorText(uint32_t code);

}  // namespace vorlen::host
