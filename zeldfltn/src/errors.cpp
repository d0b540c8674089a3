// Texts of result codes, and the drivers' own descriptions of their detail numbers.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "platform/text/text.h"
#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {
namespace {

// Turns a result code into readable text for C callers, as 8-bit characters or as UTF-16. Both
// exported functions check and empty the caller's buffer, then hand the code to Describe, which
// picks one of two sources: the driver itself, asked by message for codes of the detail form, or a
// constant table searched by ResultText. Driver text arrives in the 8-bit code page and is
// converted to UTF-8 just for the UTF-16 path, which converts once more before copying. The table
// has to stay in ascending order because the lookup is a binary search.
struct CodeText {
  // ResultText compares this with the value ZEL_RESULT_CODE gives for a negative code, so an entry
  // holds the code in that reduced form.
  int32_t code;
  // Points to a string literal, which lives as long as the program; nothing has to free it, and
  // ResultText returns a copy.
  const char* text;
};

// Sorted by code. Every text fits the 131 characters callers commonly allow.
constexpr CodeText kTexts[] = {
    {ZEL_ERR_DOUBLEFEEDDETECTED,
     "A double feed was detected: more than one sheet went through the scanner."},
    {ZEL_ERR_IMAGETOOLONG, "The image is too long for the scanner or the selected settings."},
    {ZEL_ERR_NOTCONFIGUREDVERSION,
     "The scanner was configured with another version of the driver; configure it again."},
    {ZEL_ERR_NOTCONFIGURED, "The scanner is not configured."},
    {ZEL_ERR_COM_UNKNOWN, "An unknown communication error occurred."},
    {ZEL_ERR_BACK_CCD, "The rear image sensor of the scanner failed."},
    {ZEL_ERR_FRONT_CCD, "The front image sensor of the scanner failed."},
    {ZEL_ERR_SCSIBOARD, "The scanner interface board failed."},
    {ZEL_ERR_MOTHERBOARD, "The main board of the scanner failed."},
    {ZEL_ERR_MULTIFEED, "Multiple sheets were fed at once."},
    {ZEL_ERR_DOOR_OPEN, "A door or cover of the scanner is open."},
    {ZEL_ERR_NOSTRIPOFFSET, "The image has no strip offsets."},
    {ZEL_ERR_ZOXVER, "The file was written by an unsupported version."},
    {ZEL_ERR_SAMEDIR, "Source and destination are the same directory."},
    {ZEL_ERR_FILTERDLGTITLE, "Filter"},
    {ZEL_ERR_FILTERREMOVED, "The filter was removed."},
    {ZEL_ERR_FILTERNOTAVAIL, "The filter is not available."},
    {ZEL_ERR_NET_ALREADYWAITING, "A network request is already waiting."},
    {ZEL_ERR_IMAGETOOWIDE, "The image is too wide for the scanner or the selected settings."},
    {ZEL_ERR_NOFILEDRIVERS, "No file format drivers are installed."},
    {ZEL_ERR_SECTIONNOTFOUND, "The section was not found."},
    {ZEL_ERR_NOTMULTIPAGE, "The file format does not hold more than one page."},
    {ZEL_ERR_NET_NORECOVERY, "A network error occurred that cannot be recovered from."},
    {ZEL_ERR_NET_TIMEOUT, "The network connection timed out."},
    {ZEL_ERR_VALUE_AT_LEAST, "The value is below the smallest value allowed."},
    {ZEL_ERR_VALUE_AT_MOST, "The value is above the largest value allowed."},
    {ZEL_ERR_NOT_AVAILABLE, "The function is not available."},
    {ZEL_ERR_FMTNOTALLOWED, "The format is not allowed here."},
    {ZEL_ERR_xxx, "Unspecified error."},
    {ZEL_ERR_SIMULATE, "The error was simulated."},
    {ZEL_ERR_DITHER_STRING, "The dither setting is not valid."},
    {ZEL_ERR_GAMMA_STRING, "The gamma setting is not valid."},
    {ZEL_ERR_CANT_LOAD_DRIVER, "The driver cannot be found in the driver directories."},
    {ZEL_ERR_DRIVERNOTINPIPE, "The driver is not in the pipe."},
    {ZEL_ERR_FILETYPE_UNAVAILABLE, "The file type is not available."},
    {ZEL_ERR_BADTYPE, "The value has the wrong type."},
    {ZEL_ERR_NODOCUMENT, "No document is open."},
    {ZEL_ERR_UNSAFE_DRIVER,
     "The file is not a driver of this toolkit (it carries no driver version note)."},
    {ZEL_ERR_NET_NEEDMORE, "The network needs more data."},
    {ZEL_ERR_NET_ASYNCSELECT, "Asynchronous network selection failed."},
    {ZEL_ERR_NET_NOCONNECTION, "There is no network connection."},
    {ZEL_ERR_NET_LOSTCONNECTION, "The network connection was lost."},
    {ZEL_ERR_NET_NETUNREACH, "The network cannot be reached."},
    {ZEL_ERR_NET_NOSERVER, "The server cannot be found."},
    {ZEL_ERR_NET_CONNREFUSED, "The connection was refused."},
    {ZEL_ERR_NET_BADADDR, "The network address is not valid."},
    {ZEL_ERR_NET_ADDRINUSE, "The network address is already in use."},
    {ZEL_ERR_NET_LISTEN, "Listening for network connections failed."},
    {ZEL_ERR_NET_NOTHREAD, "The network thread cannot be started."},
    {ZEL_ERR_NET_HOSTNOTFOUND, "The host was not found."},
    {ZEL_ERR_NET_PORTNOTFOUND, "The port was not found."},
    {ZEL_ERR_NET_NOBUFFER, "No network buffer is available."},
    {ZEL_ERR_NET_NOSOCKET, "No network socket is available."},
    {ZEL_ERR_NET_INPROGRESS, "A network operation is in progress."},
    {ZEL_ERR_NET_NETDOWN, "The network is down."},
    {ZEL_ERR_NET_NOWINSOCK, "The network layer is not available."},
    {ZEL_ERR_NOTDONE, "The operation was not done."},
    {ZEL_ERR_IMPROPER_PATH, "The name or path is not allowed."},
    {ZEL_ERR_WINDOW_BACKRGN, "The window of the rear side is not valid."},
    {ZEL_ERR_WINDOW_FRONTRGN, "The window of the front side is not valid."},
    {ZEL_ERR_WINDOW_BACKMAIN, "The main window of the rear side is not valid."},
    {ZEL_ERR_WINDOW_BOTHMAIN, "The main windows of both sides are not valid."},
    {ZEL_ERR_WINDOW_FRONTMAIN, "The main window of the front side is not valid."},
    {ZEL_ERR_ASPI_NOMEM, "The device interface is out of memory."},
    {ZEL_ERR_ASPI_ERROR, "The device interface reported an error."},
    {ZEL_ERR_ASPI_NOTFOUND, "The device was not found on the interface."},
    {ZEL_ERR_ASPI_ADAPTER, "The interface adapter reported an error."},
    {ZEL_ERR_ASPI_INVALID, "The device interface request is not valid."},
    {ZEL_ERR_ASPI_ABORTED, "The device interface request was aborted."},
    {ZEL_ERR_ASPI_PROGRESS, "A device interface request is in progress."},
    {ZEL_ERR_ASPI_CALLFAIL, "The device interface call failed."},
    {ZEL_ERR_ASPI_NOSTACK, "The device interface has no stack."},
    {ZEL_ERR_ASPI_NOIOCTL, "The device interface control call is not supported."},
    {ZEL_ERR_ASPI_NODRIVER, "The device interface driver is not installed."},
    {ZEL_ERR_AUTO, "The automatic setting failed."},
    {ZEL_ERR_LEVELGRAY, "Grey levels are not supported."},
    {ZEL_ERR_BLACKWHITE, "Black and white is not supported."},
    {ZEL_ERR_BITCOLOR, "This colour depth is not supported."},
    {ZEL_ERR_ZELVERSION, "The driver was built for another version of the driver toolkit."},
    {ZEL_ERR_READ, "Reading failed."},
    {ZEL_ERR_EXISTS, "It already exists."},
    {ZEL_ERR_SHARE, "A sharing violation occurred."},
    {ZEL_ERR_SHAREBUF, "The shared buffer is not available."},
    {ZEL_ERR_LOCKED, "It is locked."},
    {ZEL_ERR_NOSHARE, "Sharing is not possible."},
    {ZEL_ERR_SYSVERSION, "The operating system version is not supported."},
    {ZEL_ERR_DRIVERBUSY, "The driver is busy."},
    {ZEL_ERR_CANTLOAD, "The driver file cannot be loaded."},
    {ZEL_ERR_RESTRICT, "The operation is restricted."},
    {ZEL_ERR_CANTFIND, "It cannot be found."},
    {ZEL_ERR_CREATESEL, "The selection cannot be created."},
    {ZEL_ERR_SAMEDEVICE, "It is the same device."},
    {ZEL_ERR_GETENV, "The setting cannot be read."},
    {ZEL_ERR_PUTENV, "The setting cannot be written."},
    {ZEL_ERR_ADDSCANNER, "The scanner cannot be added."},
    {ZEL_ERR_COPYNEWER2, "The installed file is newer than the one to copy."},
    {ZEL_ERR_COPYNEWER1, "The file to copy is newer than the installed one."},
    {ZEL_ERR_ERROR, "An error occurred."},
    {ZEL_ERR_WARNING, "Warning."},
    {ZEL_ERR_CANCEL, "The operation was cancelled."},
    {ZEL_ERR_NOCURSCANNER, "No current scanner is selected."},
    {ZEL_ERR_UNLINK, "The drivers cannot be unlinked."},
    {ZEL_ERR_UNKNOWN, "An unknown error occurred."},
    {ZEL_ERR_ENDZONE, "End of the zone."},
    {ZEL_ERR_ENDPAGE, "End of the page."},
    {ZEL_ERR_ENDSTACK, "End of the stack."},
    {ZEL_ERR_NOTLOADED, "The driver is not loaded."},
    {ZEL_ERR_NOFUNC, "The driver does not offer this function."},
    {ZEL_ERR_SEEK, "Seeking failed."},
    {ZEL_ERR_BADMAGIC, "The file has an unknown format."},
    {ZEL_ERR_OPEN, "The file cannot be opened."},
    {ZEL_ERR_NOTFOUND, "It was not found."},
    {ZEL_ERR_BADACCESS, "Access is not allowed."},
    {ZEL_ERR_WRITE, "Writing failed."},
    {ZEL_ERR_TOOMANY, "There are too many of them."},
    {ZEL_ERR_HANDLE, "The handle is not valid."},
    {ZEL_ERR_DISKFULL, "The disk is full."},
    {ZEL_ERR_CREAT, "The file cannot be created."},
    {ZEL_ERR_CLOSE, "The file cannot be closed."},
    {ZEL_ERR_BADPATH, "The path is not valid."},
    {ZEL_ERR_ACCESS, "Access was denied."},
    {ZEL_ERR_NOZELDFLT, "The driver toolkit is not available."},
    {ZEL_ERR_NOCHANGE, "Nothing was changed."},
    {ZEL_ERR_BADTAG, "The tag is not supported."},
    {ZEL_ERR_PARAM, "A parameter is not valid."},
    {ZEL_ERR_NOMEM, "There is not enough memory."},
    {ZEL_ERR_BATCHSEP, "A job separator sheet was found."},
    {ZEL_ERR_DIVBYZERO, "Division by zero."},
    {ZEL_ERR_WINDOWRANGE, "The scan window is out of range."},
    {ZEL_ERR_TOOMANYTAGS, "There are too many tags."},
    {ZEL_ERR_TWAIN, "The scanner source reported an error."},
    {ZEL_ERR_COLOR, "The colour format is not supported."},
    {ZEL_ERR_FEOF, "Unexpected end of file."},
    {ZEL_ERR_FUNSUPP, "The file format or a feature of the file is not supported."},
    {ZEL_ERR_BADCOMP, "The compression is not supported."},
    {ZEL_ERR_FWN16, "The file needs a 16-bit reader."},
    {ZEL_ERR_FRDERR, "Reading the file failed."},
    {ZEL_ERR_FBADFMT, "The file format is not valid."},
    {ZEL_ERR_FIFOPEN, "The input file cannot be opened."},
    {ZEL_ERR_FPTOOLONG, "The file path is too long."},
    {ZEL_ERR_FLFOPEN, "The file cannot be opened."},
    {ZEL_ERR_TOOSMALL, "The buffer is too small."},
    {ZEL_ERR_PROCHALT, "Processing was halted."},
    {ZEL_ERR_NOTNOW, "The operation is not possible now."},
    {ZEL_ERR_BUSY, "The device is busy."},
    {ZEL_ERR_OVERHEAT, "The scanner is overheated."},
    {ZEL_ERR_TRANSPORT, "The paper transport failed."},
    {ZEL_ERR_BADCARD, "The interface card is not valid."},
    {ZEL_ERR_SOFTWARE, "A software error occurred in the driver."},
    {ZEL_ERR_COMM, "Communication with the scanner failed."},
    {ZEL_ERR_SCANNER, "The scanner reported an error."},
    {ZEL_ERR_LAMP, "The scanner lamp failed."},
    {ZEL_ERR_COVER, "The scanner cover is open."},
    {ZEL_ERR_NOMSDRV, "The device driver of the operating system is missing."},
    {ZEL_ERR_NOBOARD, "The interface board was not found."},
    {ZEL_ERR_JAM, "Paper jam."},
    {ZEL_ERR_BAD_HANDLE, "The handle is not valid."},
    {ZEL_ERR_EXEHDR_BAD, "The program file header is not valid."},
    {ZEL_ERR_FREADER, "The file cannot be read."},
    {ZEL_ERR_STILLOPEN, "It is still open."},
    {ZEL_ERR_TIMEOUT, "The operation timed out."},
    {ZEL_ERR_NOTOPEN, "It is not open."},
    {ZEL_ERR_PARAMERR, "Parameter error."},
    {ZEL_ERR_END, "The end was reached."},
    {ZEL_ERR_NOTME, "It is not for this driver."},
    {ZEL_ERR_NODEV, "The device was not found."},
    {ZEL_ERR_BADSETUP, "The setup is not valid."},
    {ZEL_ERR_DONTKNOW, "The cause is not known."},
    {ZEL_ERR_PAGES, "Page error."},
    {ZEL_ERR_NOPAGE, "There is no page in the feeder."},
    {ZEL_ERR_NOTREADY, "The device is not ready."},
    {ZEL_ERR_MODEL_49, "The scanner model is not supported (model error 49)."},
    {ZEL_ERR_MODEL_3, "The scanner model is not supported (model error 3)."},
    {ZEL_ERR_MODEL_2, "The scanner model is not supported (model error 2)."},
    {ZEL_ERR_MODEL_1, "The scanner model is not supported (model error 1)."},
    {ZEL_ERR_MODEL_0, "The scanner model is not supported (model error 0)."},
    {ZEL_ERR_PLATFORM, "The platform is not supported."},
    {ZEL_ERR_VERSION128, "The version is not supported."},
    {ZEL_ERR_COPYRIGHT, "The copyright information is not valid."},
    {ZEL_ERR_NAME, "The name is not valid."},
    {ZEL_ERR_VERSION, "The version is not valid."},
};

// Stops the build when an entry is put in the wrong place, since the binary search in ResultText
// could then miss codes that are present. Equal neighbours still pass this check; of two entries
// with one code, the lookup would return the first.
static_assert(std::is_sorted(std::begin(kTexts), std::end(kTexts),
                             [](const CodeText& a, const CodeText& b) { return a.code < b.code; }));

// A text from the driver for its detail number, in the 8-bit code page.
ZELRESULT DriverDetailText(ZelDrvHandle* driver, int32_t detail, std::string* text) {
  // Starts zeroed, so a driver that reports success without writing anything yields an empty text
  // instead of stack contents.
  char buffer[512] = {};
  // Tells the driver where to write and how many bytes it may use. The request and the buffer live
  // on this stack frame, so they are valid just while SendTo runs.
  ZelTextRequest request{0, static_cast<int32_t>(sizeof buffer), buffer};
  // The detail number travels as the first message parameter and the address of the request as the
  // second, cast to an integer because message parameters are integers.
  ZELRESULT result =
      SendTo(driver, ZEL_DRV_GET_ERROR_TEXT, detail, reinterpret_cast<intptr_t>(&request));
  // Forces an end within the buffer before it is read as a C string: a driver that fills all 512
  // bytes loses the last one, leaving at most 511 characters.
  buffer[sizeof buffer - 1] = '\0';
  // A negative answer is passed on unchanged and leaves the caller's string as it was.
  if (result < 0) return result;
  *text = buffer;
  // A positive answer from the driver is folded into plain success, so callers need not interpret
  // it.
  return ZEL_SUCCESS;
}

// Recognises codes whose upper 16 bits are 0xFF80; the lower 16 bits then carry the driver's own
// detail number. For example 0xFF800005, which is -8388603 as a signed value, is a query for
// detail 5, while -5 (0xFFFFFFFB) is an ordinary code.
bool IsDetailQuery(int32_t code) {
  // The cast to unsigned lets the mask and the comparison work on the bit pattern without sign
  // issues.
  return (static_cast<uint32_t>(code) & 0xFFFF0000u) == 0xFF800000u;
}

// The text for a code, in the 8-bit code page (`ansi`) or as UTF-8.
ZELRESULT Describe(ZelDrvHandle* driver, int32_t code, bool ansi, std::string* text) {
  // Detail numbers have a meaning only to the driver that issued them. Without a driver even a
  // code of the detail form falls through to the general lookup below.
  if (driver != nullptr && IsDetailQuery(code)) {
    // The handle is checked before any message goes to it; one that does not resolve ends here
    // with an error rather than a general text.
    if (Resolve(driver) == nullptr) return ZEL_ERR_HANDLE;
    // The mask strips the 0xFF80 marker, so the driver sees 5 for 0xFF800005. The detail passed on
    // is thus in the range 0 to 65535.
    ZELRESULT result = DriverDetailText(driver, code & 0xFFFF, text);
    // Conversion happens after success only, as a failed request has put no driver text into the
    // string.
    if (result >= 0 && !ansi) *text = Platform::Text::FromAnsi(*text);
    return result;
  }
  *text = ResultText(code);
  // Needs no look at `ansi`: the table texts and the fallback message are plain ASCII, whose bytes
  // are the same in UTF-8 and in ASCII-based code pages.
  return ZEL_SUCCESS;
}

}  // namespace

// Gives a text for every possible code: fixed sentences for zero and positive values, a table
// entry for known negative ones, and a message with the number for the rest. Callers therefore
// need no failure path for an unknown code.
std::string ResultText(int32_t code) {
  if (code == ZEL_SUCCESS) return "The operation completed successfully.";
  // Positive results are not looked up, so a count or a status above zero is not described as an
  // error.
  if (code > 0) return "The operation completed.";
  // From here on the reduced code is used, both for the search and for the number shown in the
  // fallback message.
  int32_t plain = ZEL_RESULT_CODE(code);
  // Finds the first entry whose code is not below the wanted one. That may be the next larger code
  // or the end of the table, so the hit has to be confirmed afterwards.
  const CodeText* found =
      std::lower_bound(std::begin(kTexts), std::end(kTexts), plain,
                       [](const CodeText& entry, int32_t c) { return entry.code < c; });
  // The end test must come first, because the end position refers to no entry. A code lying
  // between two entries fails the equality test and gets the fallback.
  if (found != std::end(kTexts) && found->code == plain) return found->text;
  // Large enough for the longest case: with -2147483648 the message has 33 characters plus the
  // terminator.
  char text[64];
  std::snprintf(text, sizeof text, "Unknown error (code %d).", static_cast<int>(plain));
  return text;
}

}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;

extern "C" {

// Delivers the text in the 8-bit code page. The first parameter is accepted but has no influence
// on the result.
ZELRESULT ZELAPI ZelDrvGetError(void* lpcRoot, ZelDrvHandle* Driver, int32_t Code,
                                char* returnedError, int32_t returnedErrorSize) {
  (void)lpcRoot;
  // At least one character of room is required, because the next statement stores a terminator
  // without further checks.
  if (returnedError == nullptr || returnedErrorSize <= 0) return ZEL_ERR_PARAM;
  // Emptied before anything can fail, so the caller finds a valid empty string when Describe
  // returns an error.
  returnedError[0] = '\0';
  return Zelkit::CAbi::Guard(
      [&]() -> ZELRESULT {
        std::string text;
        // Passing true keeps a driver's text in its 8-bit form, which is what this function hands
        // out.
        ZELRESULT result = Describe(Driver, Code, true, &text);
        if (result < 0) return result;
        return CopyText(text, returnedError, returnedErrorSize);
      },
      Zelkit::CAbi::kOnlyMemoryFails);
}

// Same flow as ZelDrvGetError, but the text goes from UTF-8 to UTF-16 and the copy is made here.
// The size is counted in char16_t units, not in bytes.
ZELRESULT ZELAPI ZelDrvGetErrorUnicode(void* lpcRoot, ZelDrvHandle* Driver, int32_t Code,
                                       char16_t* returnedError, int32_t returnedErrorSize) {
  (void)lpcRoot;
  if (returnedError == nullptr || returnedErrorSize <= 0) return ZEL_ERR_PARAM;
  returnedError[0] = u'\0';
  return Zelkit::CAbi::Guard(
      [&]() -> ZELRESULT {
        std::string text;
        // Passing false requests UTF-8, the form that ToUtf16 is given below.
        ZELRESULT result = Describe(Driver, Code, false, &text);
        if (result < 0) return result;
        std::u16string wide = Zelkit::Platform::Text::ToUtf16(text);
        // One unit is set aside for the terminator. The size was checked to be at least 1, so the
        // subtraction cannot go below zero.
        size_t room = static_cast<size_t>(returnedErrorSize) - 1;
        // "Paper jam." has 10 units: a size of 11 holds it whole, while a size of 10 leaves room
        // for 9 and cuts the full stop.
        size_t count = std::min(wide.size(), room);
        std::copy_n(wide.data(), count, returnedError);
        returnedError[count] = u'\0';
        // A cut text is still left in the buffer, terminated, together with the error, so a caller
        // may show it anyway.
        return count < wide.size() ? ZEL_ERR_TOOSMALL : ZEL_SUCCESS;
      },
      Zelkit::CAbi::kOnlyMemoryFails);
}

}  // extern "C"
