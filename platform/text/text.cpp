/*
 * Converts text between UTF-8, one process-wide 8-bit code page and UTF-16. Each conversion passes
 * through single code points: DecodeUtf8 takes UTF-8 apart, AppendUtf8 builds it, and EncodeAnsi
 * turns a code point into a byte of the page. The current page is an atomic pointer into a
 * constant table, so changing it is one store, and an ANSI conversion loads it once and keeps that
 * page to its end. Malformed or unmappable input is replaced and never stops a conversion.
 */
#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <string>

namespace Zelkit::Platform::Text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;  // a malformed sequence, as opposed to a real U+FFFD

// Unicode of the bytes 0x80..0xFF; U+FFFD marks a byte the page leaves undefined.
using UpperHalf = std::array<char16_t, 128>;

constexpr UpperHalf kCodePage1250 = {{
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
}};

constexpr UpperHalf kCodePage1251 = {{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
}};

constexpr UpperHalf kCodePage1252 = {{
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
}};

struct ReverseEntry {
  char16_t unicode;
  unsigned char byte;
};
using ReverseTable = std::array<ReverseEntry, 128>;

// Unicode to byte, sorted by Unicode for a binary search. Undefined bytes sort last and are
// never found because no search looks for U+FFFD.
constexpr ReverseTable Reverse(const UpperHalf& upper) {
  ReverseTable table{};
  for (size_t i = 0; i < upper.size(); ++i) {
    table[i] = {upper[i], static_cast<unsigned char>(0x80 + i)};
  }
  // EncodeAnsi's binary search relies on this order and compares by the same key. Entries with
  // equal keys may land in any order, which matters only for the undefined bytes.
  std::sort(table.begin(), table.end(),
            [](const ReverseEntry& a, const ReverseEntry& b) { return a.unicode < b.unicode; });
  return table;
}

// Both pointers are null together or set together: FromAnsi tests only upper and EncodeAnsi only
// reverse, so a row with just one of them would convert in one direction as ISO 8859-1.
struct CodePage {
  int number;
  const UpperHalf* upper;  // nullptr: ISO 8859-1, where every byte is its own code point
  const ReverseTable* reverse;
};

constexpr ReverseTable kReverse1250 = Reverse(kCodePage1250);
constexpr ReverseTable kReverse1251 = Reverse(kCodePage1251);
constexpr ReverseTable kReverse1252 = Reverse(kCodePage1252);

// The first row is the page in force at start-up, because g_codePage is initialised with its
// address; reordering the rows changes the default.
constexpr std::array<CodePage, 4> kCodePages = {{
    {1252, &kCodePage1252, &kReverse1252},
    {1250, &kCodePage1250, &kReverse1250},
    {1251, &kCodePage1251, &kReverse1251},
    {28591, nullptr, nullptr},
}};

// Points into kCodePages, which lives as long as the process, so a pointer loaded before a page
// change stays valid for a conversion still running.
std::atomic<const CodePage*> g_codePage{&kCodePages[0]};

// Decodes one code point at `pos` and advances past it. A malformed sequence yields kInvalid
// and advances past its maximal valid prefix (at least one byte), so each broken sequence
// costs exactly one replacement, as the Unicode standard recommends.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  // Goes through unsigned char because plain char may be signed, and a negative value would break
  // the range tests below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // The lead byte is read unchecked, so the caller must ensure pos < s.size().
  const unsigned char lead = byte(pos++);
  if (lead < 0x80) return lead;
  int continuation;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They fall to
  // the last branch with stray continuation bytes and 0xF5 to 0xFF, and cost one byte each.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return kInvalid;
  }
  // Each round shifts in six more bits. For E2 82 AC the lead leaves 0x02, the byte 0x82 makes it
  // 0x82, and 0xAC makes it 0x20AC.
  for (int i = 0; i < continuation; ++i) {
    if (pos >= s.size()) return kInvalid;
    const unsigned char next = byte(pos);
    // pos still stands on the offending byte, so the next call reads it as a lead: E2 82 41 gives
    // one kInvalid and then 'A'.
    if (next < low || next > high) return kInvalid;
    // Only the first continuation byte has a narrowed range; the later ones may be anything from
    // 0x80 to 0xBF.
    low = 0x80;
    high = 0xBF;
    cp = (cp << 6) | (next & 0x3F);
    ++pos;
  }
  return cp;
}

// Does not check cp: a surrogate or a value above U+10FFFF would be written as invalid UTF-8. The
// callers here pass bytes, page table entries or code points that FromUtf16 has already cleared of
// surrogates.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char EncodeAnsi(const CodePage& page, char32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  if (page.reverse == nullptr) return cp <= 0xFF ? static_cast<char>(cp) : '?';
  // Has to come before the search: undefined bytes are stored under U+FFFD, so looking that up
  // would return one of them instead of '?'.
  if (cp >= 0xFFFD) return '?';
  const auto& table = *page.reverse;
  // Finds the first entry not below cp, which may be a different character or the end, hence the
  // equality test afterwards. The entry is widened to 32 bits for the comparison, so cp is never
  // truncated.
  const auto it = std::lower_bound(
      table.begin(), table.end(), cp,
      [](const ReverseEntry& entry, char32_t value) { return entry.unicode < value; });
  return it != table.end() && it->unicode == cp ? static_cast<char>(it->byte) : '?';
}

}  // namespace

void SetAnsiCodePage(int codePage) {
  for (const CodePage& page : kCodePages) {
    if (page.number == codePage) {
      g_codePage.store(&page);
      return;
    }
  }
  throw std::invalid_argument("unknown code page " + std::to_string(codePage));
}

int AnsiCodePage() {
  return g_codePage.load()->number;
}

std::string ToAnsi(std::string_view utf8) {
  const CodePage& page = *g_codePage.load();
  std::string out;
  // One code point becomes one byte, and so does a malformed sequence, so the result is never
  // longer than the input.
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, pos);
    out.push_back(cp == kInvalid ? '?' : EncodeAnsi(page, cp));
  }
  return out;
}

std::string FromAnsi(std::string_view ansi) {
  const CodePage& page = *g_codePage.load();
  std::string out;
  // Only a starting size: a byte from 0x80 up takes two or three bytes in UTF-8.
  out.reserve(ansi.size());
  for (const char c : ansi) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 || page.upper == nullptr) {
      AppendUtf8(out, byte);
    } else {
      // Undefined bytes need no test of their own, since the table already holds U+FFFD for them.
      AppendUtf8(out, (*page.upper)[byte - 0x80]);
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a four-byte sequence gives two units, and every shorter or malformed one
  // gives a single unit.
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, pos);
    // Must precede the surrogate test, because kInvalid is above 0x10000 and would otherwise be
    // split into a meaningless pair.
    if (cp == kInvalid) cp = kReplacement;
    if (cp >= 0x10000) {
      // The remaining 20 bits are split in two halves of ten. U+1F600 leaves 0xF600, whose upper
      // bits 0x3D give 0xD83D and whose lower bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // The bound on i + 1 comes first, so a high surrogate at the very end is not paired with a
    // unit past the text; it falls to the next branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // The increment consumes the low surrogate, so the loop does not see it again. D83D DE00
      // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // a lone high or low surrogate
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace Zelkit::Platform::Text
