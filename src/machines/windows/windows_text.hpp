// Text between the show's UTF-8 and Windows' UTF-16, and what an error code
// says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keyshow {

std::string Utf8FromWide(std::wstring_view text);
std::wstring WideFromUtf8(std::string_view text);

// The system's words for an error code (GetLastError's or an HRESULT), on
// one line, with the code in hexadecimal; the code alone where the system
// has no words for it.
std::string ErrorCodeText(std::uint32_t code);

}  // namespace keyshow
