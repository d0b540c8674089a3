// Text conversions between the C++ API's UTF-8 and the forms that cross into native code:
// the process-wide 8-bit ("ANSI") code page and UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace Zelkit::Platform::Text {

// The process-wide 8-bit code page; 1252 (Western European) until changed. Known pages:
// 1252, 1250 (Central European), 1251 (Cyrillic), 28591 (ISO 8859-1). An unknown page
// throws std::invalid_argument and leaves the setting unchanged. Thread-safe.
void SetAnsiCodePage(int codePage);
int AnsiCodePage();

// UTF-8 to the 8-bit code page; characters the page cannot hold become '?', malformed
// UTF-8 bytes too. Never throws for any input.
std::string ToAnsi(std::string_view utf8);
// The 8-bit code page to UTF-8; bytes the page leaves undefined become U+FFFD.
std::string FromAnsi(std::string_view ansi);

// UTF-8 to UTF-16 and back. Malformed input (bad UTF-8, lone surrogates) becomes U+FFFD.
std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(std::u16string_view utf16);

}  // namespace Zelkit::Platform::Text
