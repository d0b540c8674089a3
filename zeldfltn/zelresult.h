/* Result codes shared by the driver toolkit, the image-file library and the image-page library.
 *
 * Results are signed 32-bit. Non-negative values are success. A negative value is either
 * plain (bits 16..31 all ones, code in bits 0..15) or in driver form (code in bits 16..31,
 * a detail number of the driver's own in bits 0..15). Compare codes by their high 16 bits
 * with ZEL_RESULT_CODE(). */
#ifndef ZELKIT_ZELRESULT_H
#define ZELKIT_ZELRESULT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling convention of the native entries and callbacks: the C convention on Linux. */
#ifndef ZELAPI
#define ZELAPI
#endif

/* Gives the libraries one signed 32-bit result type, one list of codes that is expanded into an
   enumeration, and macros that pack and unpack the two negative forms. The enumeration holds bare
   codes, so a driver-form result has to go through ZEL_RESULT_CODE before it is compared with one.
   For example, ZEL_DRIVER_RESULT(-4515, 7) gives 0xEE5D0007, which equals no enumerator, while
   ZEL_RESULT_CODE turns both it and the plain 0xFFFFEE5D back into -4515. Test for success on the
   sign of the raw value first: ZEL_RESULT_CODE(1) has a zero high half and yields 0, so
   ZEL_SUCCESS_DONE is lost. */
typedef int32_t ZELRESULT;

/* Every result code, in ascending order, as X(name, value): one list for the C enumeration
 * below and for the C++ views of it. */
#define ZEL_RESULT_CODE_LIST(X)          \
  X(ZEL_ERR_DOUBLEFEEDDETECTED, -4628)   \
  X(ZEL_ERR_IMAGETOOLONG, -4627)         \
  X(ZEL_ERR_NOTCONFIGUREDVERSION, -4626) \
  X(ZEL_ERR_NOTCONFIGURED, -4625)        \
  X(ZEL_ERR_COM_UNKNOWN, -4624)          \
  X(ZEL_ERR_BACK_CCD, -4623)             \
  X(ZEL_ERR_FRONT_CCD, -4622)            \
  X(ZEL_ERR_SCSIBOARD, -4621)            \
  X(ZEL_ERR_MOTHERBOARD, -4620)          \
  X(ZEL_ERR_MULTIFEED, -4619)            \
  X(ZEL_ERR_DOOR_OPEN, -4618)            \
  X(ZEL_ERR_NOSTRIPOFFSET, -4617)        \
  X(ZEL_ERR_ZOXVER, -4616)               \
  X(ZEL_ERR_SAMEDIR, -4615)              \
  X(ZEL_ERR_FILTERDLGTITLE, -4614)       \
  X(ZEL_ERR_FILTERREMOVED, -4613)        \
  X(ZEL_ERR_FILTERNOTAVAIL, -4612)       \
  X(ZEL_ERR_NET_ALREADYWAITING, -4611)   \
  X(ZEL_ERR_IMAGETOOWIDE, -4610)         \
  X(ZEL_ERR_NOFILEDRIVERS, -4609)        \
  X(ZEL_ERR_SECTIONNOTFOUND, -4608)      \
  X(ZEL_ERR_NOTMULTIPAGE, -4607)         \
  X(ZEL_ERR_NET_NORECOVERY, -4606)       \
  X(ZEL_ERR_NET_TIMEOUT, -4605)          \
  X(ZEL_ERR_VALUE_AT_LEAST, -4604)       \
  X(ZEL_ERR_VALUE_AT_MOST, -4603)        \
  X(ZEL_ERR_NOT_AVAILABLE, -4602)        \
  X(ZEL_ERR_FMTNOTALLOWED, -4601)        \
  X(ZEL_ERR_xxx, -4599)                  \
  X(ZEL_ERR_SIMULATE, -4598)             \
  X(ZEL_ERR_DITHER_STRING, -4596)        \
  X(ZEL_ERR_GAMMA_STRING, -4595)         \
  X(ZEL_ERR_CANT_LOAD_DRIVER, -4594)     \
  X(ZEL_ERR_DRIVERNOTINPIPE, -4593)      \
  X(ZEL_ERR_FILETYPE_UNAVAILABLE, -4592) \
  X(ZEL_ERR_BADTYPE, -4591)              \
  X(ZEL_ERR_NODOCUMENT, -4590)           \
  X(ZEL_ERR_UNSAFE_DRIVER, -4589)        \
  X(ZEL_ERR_NET_NEEDMORE, -4588)         \
  X(ZEL_ERR_NET_ASYNCSELECT, -4586)      \
  X(ZEL_ERR_NET_NOCONNECTION, -4585)     \
  X(ZEL_ERR_NET_LOSTCONNECTION, -4584)   \
  X(ZEL_ERR_NET_NETUNREACH, -4583)       \
  X(ZEL_ERR_NET_NOSERVER, -4582)         \
  X(ZEL_ERR_NET_CONNREFUSED, -4581)      \
  X(ZEL_ERR_NET_BADADDR, -4580)          \
  X(ZEL_ERR_NET_ADDRINUSE, -4579)        \
  X(ZEL_ERR_NET_LISTEN, -4578)           \
  X(ZEL_ERR_NET_NOTHREAD, -4577)         \
  X(ZEL_ERR_NET_HOSTNOTFOUND, -4576)     \
  X(ZEL_ERR_NET_PORTNOTFOUND, -4575)     \
  X(ZEL_ERR_NET_NOBUFFER, -4574)         \
  X(ZEL_ERR_NET_NOSOCKET, -4573)         \
  X(ZEL_ERR_NET_INPROGRESS, -4572)       \
  X(ZEL_ERR_NET_NETDOWN, -4571)          \
  X(ZEL_ERR_NET_NOWINSOCK, -4570)        \
  X(ZEL_ERR_NOTDONE, -4569)              \
  X(ZEL_ERR_IMPROPER_PATH, -4568)        \
  X(ZEL_ERR_WINDOW_BACKRGN, -4567)       \
  X(ZEL_ERR_WINDOW_FRONTRGN, -4566)      \
  X(ZEL_ERR_WINDOW_BACKMAIN, -4565)      \
  X(ZEL_ERR_WINDOW_BOTHMAIN, -4564)      \
  X(ZEL_ERR_WINDOW_FRONTMAIN, -4563)     \
  X(ZEL_ERR_ASPI_NOMEM, -4562)           \
  X(ZEL_ERR_ASPI_ERROR, -4561)           \
  X(ZEL_ERR_ASPI_NOTFOUND, -4560)        \
  X(ZEL_ERR_ASPI_ADAPTER, -4559)         \
  X(ZEL_ERR_ASPI_INVALID, -4558)         \
  X(ZEL_ERR_ASPI_ABORTED, -4557)         \
  X(ZEL_ERR_ASPI_PROGRESS, -4556)        \
  X(ZEL_ERR_ASPI_CALLFAIL, -4555)        \
  X(ZEL_ERR_ASPI_NOSTACK, -4554)         \
  X(ZEL_ERR_ASPI_NOIOCTL, -4553)         \
  X(ZEL_ERR_ASPI_NODRIVER, -4552)        \
  X(ZEL_ERR_AUTO, -4551)                 \
  X(ZEL_ERR_LEVELGRAY, -4550)            \
  X(ZEL_ERR_BLACKWHITE, -4549)           \
  X(ZEL_ERR_BITCOLOR, -4548)             \
  X(ZEL_ERR_ZELVERSION, -4547)           \
  X(ZEL_ERR_READ, -4546)                 \
  X(ZEL_ERR_EXISTS, -4545)               \
  X(ZEL_ERR_SHARE, -4544)                \
  X(ZEL_ERR_SHAREBUF, -4543)             \
  X(ZEL_ERR_LOCKED, -4542)               \
  X(ZEL_ERR_NOSHARE, -4541)              \
  X(ZEL_ERR_SYSVERSION, -4540)           \
  X(ZEL_ERR_DRIVERBUSY, -4539)           \
  X(ZEL_ERR_CANTLOAD, -4538)             \
  X(ZEL_ERR_RESTRICT, -4537)             \
  X(ZEL_ERR_CANTFIND, -4536)             \
  X(ZEL_ERR_CREATESEL, -4535)            \
  X(ZEL_ERR_SAMEDEVICE, -4534)           \
  X(ZEL_ERR_GETENV, -4533)               \
  X(ZEL_ERR_PUTENV, -4532)               \
  X(ZEL_ERR_ADDSCANNER, -4531)           \
  X(ZEL_ERR_COPYNEWER2, -4530)           \
  X(ZEL_ERR_COPYNEWER1, -4529)           \
  X(ZEL_ERR_ERROR, -4528)                \
  X(ZEL_ERR_WARNING, -4527)              \
  X(ZEL_ERR_CANCEL, -4526)               \
  X(ZEL_ERR_NOCURSCANNER, -4525)         \
  X(ZEL_ERR_UNLINK, -4524)               \
  X(ZEL_ERR_UNKNOWN, -4523)              \
  X(ZEL_ERR_ENDZONE, -4522)              \
  X(ZEL_ERR_ENDPAGE, -4521)              \
  X(ZEL_ERR_ENDSTACK, -4520)             \
  X(ZEL_ERR_NOTLOADED, -4519)            \
  X(ZEL_ERR_NOFUNC, -4518)               \
  X(ZEL_ERR_SEEK, -4517)                 \
  X(ZEL_ERR_BADMAGIC, -4516)             \
  X(ZEL_ERR_OPEN, -4515)                 \
  X(ZEL_ERR_NOTFOUND, -4514)             \
  X(ZEL_ERR_BADACCESS, -4513)            \
  X(ZEL_ERR_WRITE, -4512)                \
  X(ZEL_ERR_TOOMANY, -4511)              \
  X(ZEL_ERR_HANDLE, -4510)               \
  X(ZEL_ERR_DISKFULL, -4509)             \
  X(ZEL_ERR_CREAT, -4508)                \
  X(ZEL_ERR_CLOSE, -4507)                \
  X(ZEL_ERR_BADPATH, -4506)              \
  X(ZEL_ERR_ACCESS, -4505)               \
  X(ZEL_ERR_NOZELDFLT, -4504)            \
  X(ZEL_ERR_NOCHANGE, -4503)             \
  X(ZEL_ERR_BADTAG, -4502)               \
  X(ZEL_ERR_PARAM, -4501)                \
  X(ZEL_ERR_NOMEM, -4500)                \
  X(ZEL_ERR_BATCHSEP, -4464)             \
  X(ZEL_ERR_DIVBYZERO, -4463)            \
  X(ZEL_ERR_WINDOWRANGE, -4462)          \
  X(ZEL_ERR_TOOMANYTAGS, -4461)          \
  X(ZEL_ERR_TWAIN, -4460)                \
  X(ZEL_ERR_COLOR, -4459)                \
  X(ZEL_ERR_FEOF, -4458)                 \
  X(ZEL_ERR_FUNSUPP, -4457)              \
  X(ZEL_ERR_BADCOMP, -4456)              \
  X(ZEL_ERR_FWN16, -4455)                \
  X(ZEL_ERR_FRDERR, -4454)               \
  X(ZEL_ERR_FBADFMT, -4453)              \
  X(ZEL_ERR_FIFOPEN, -4452)              \
  X(ZEL_ERR_FPTOOLONG, -4451)            \
  X(ZEL_ERR_FLFOPEN, -4450)              \
  X(ZEL_ERR_TOOSMALL, -4440)             \
  X(ZEL_ERR_PROCHALT, -4439)             \
  X(ZEL_ERR_NOTNOW, -4438)               \
  X(ZEL_ERR_BUSY, -4437)                 \
  X(ZEL_ERR_OVERHEAT, -4436)             \
  X(ZEL_ERR_TRANSPORT, -4435)            \
  X(ZEL_ERR_BADCARD, -4434)              \
  X(ZEL_ERR_SOFTWARE, -4433)             \
  X(ZEL_ERR_COMM, -4432)                 \
  X(ZEL_ERR_SCANNER, -4431)              \
  X(ZEL_ERR_LAMP, -4430)                 \
  X(ZEL_ERR_COVER, -4429)                \
  X(ZEL_ERR_NOMSDRV, -4428)              \
  X(ZEL_ERR_NOBOARD, -4427)              \
  X(ZEL_ERR_JAM, -4426)                  \
  X(ZEL_ERR_BAD_HANDLE, -4423)           \
  X(ZEL_ERR_EXEHDR_BAD, -4421)           \
  X(ZEL_ERR_FREADER, -4415)              \
  X(ZEL_ERR_STILLOPEN, -4413)            \
  X(ZEL_ERR_TIMEOUT, -4410)              \
  X(ZEL_ERR_NOTOPEN, -4409)              \
  X(ZEL_ERR_PARAMERR, -4408)             \
  X(ZEL_ERR_END, -4407)                  \
  X(ZEL_ERR_NOTME, -4406)                \
  X(ZEL_ERR_NODEV, -4405)                \
  X(ZEL_ERR_BADSETUP, -4404)             \
  X(ZEL_ERR_DONTKNOW, -4403)             \
  X(ZEL_ERR_PAGES, -4402)                \
  X(ZEL_ERR_NOPAGE, -4401)               \
  X(ZEL_ERR_NOTREADY, -4400)             \
  X(ZEL_ERR_MODEL_49, -199)              \
  X(ZEL_ERR_MODEL_3, -153)               \
  X(ZEL_ERR_MODEL_2, -152)               \
  X(ZEL_ERR_MODEL_1, -151)               \
  X(ZEL_ERR_MODEL_0, -150)               \
  X(ZEL_ERR_PLATFORM, -149)              \
  X(ZEL_ERR_VERSION128, -131)            \
  X(ZEL_ERR_COPYRIGHT, -130)             \
  X(ZEL_ERR_NAME, -129)                  \
  X(ZEL_ERR_VERSION, -128)               \
  X(ZEL_SUCCESS, 0)                      \
  X(ZEL_SUCCESS_DONE, 1)

/* Turns one X(name, value) entry into an enumerator with a fixed value, so X(ZEL_ERR_OPEN, -4515)
   becomes ZEL_ERR_OPEN = -4515 followed by a comma. The comma has to come from here because the
   list puts only spaces between its entries; another expansion of the list must likewise bring its
   own separator. The last entry also leaves a comma before the closing brace, which C99 and C++11
   accept. The macro stays defined after the enumeration, so its name is taken in each source that
   includes the header. */
#define ZEL_RESULT_CODE_ENUMERATOR(name, value) name = value,
/* Values are explicit, so inserting an entry renumbers nothing and gaps such as -4600 and -4597
   stay gaps. The compiler accepts two names with the same value and does not check the ascending
   order, so both are up to whoever edits the list. A new code must fit a signed 16-bit number, or
   ZEL_RESULT_CODE cannot return it. It must not be -1 either: in driver form its high half would
   be 0xFFFF, which reads as a plain result, and the detail number would be taken for the code. The
   enumeration is unscoped, so in C++ too the names compare directly with a ZELRESULT. */
enum ZelResultCode { ZEL_RESULT_CODE_LIST(ZEL_RESULT_CODE_ENUMERATOR) };

/* The code of a result in either form, as a signed 16-bit number widened to 32 bits. */
#define ZEL_RESULT_CODE(r)                                                         \
  ((int32_t)(int16_t)((((uint32_t)(r)) >> 16) == 0xFFFFu ? ((uint32_t)(r)&0xFFFFu) \
                                                         : (((uint32_t)(r)) >> 16)))
/* A driver-form result: code in the high half, the driver's detail number in the low half. */
#define ZEL_DRIVER_RESULT(code, detail) \
  ((int32_t)((((uint32_t)(code)) << 16) | ((uint32_t)(detail)&0xFFFFu)))
/* The code the toolkit is asked to describe a driver detail number with. */
#define ZEL_DRIVER_DETAIL_QUERY(detail) ((int32_t)(0xFF800000u | ((uint32_t)(detail)&0xFFFFu)))

#ifdef __cplusplus
}
#endif

#endif
