// ZelDflt: the bridge's binding to the driver toolkit (libzeldfltn): its numbering, the
// once-per-process start-up, the process-wide toolkit lock and the locked driver-load entries.
// The toolkit's functions themselves are reached through the import table
// ZelDflt::NativeMethods (nativedriver/platform/zeldflt_native_methods.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class ZelDflt {
 public:
  struct NativeMethods;

  // Result codes shared by the toolkit, the image-file library and the image-page library.
  enum Errors : int32_t {
    ZEL_ERR_DOUBLEFEEDDETECTED = -4628,
    ZEL_ERR_IMAGETOOLONG = -4627,
    ZEL_ERR_NOTCONFIGUREDVERSION = -4626,
    ZEL_ERR_NOTCONFIGURED = -4625,
    ZEL_ERR_COM_UNKNOWN = -4624,
    ZEL_ERR_BACK_CCD = -4623,
    ZEL_ERR_FRONT_CCD = -4622,
    ZEL_ERR_SCSIBOARD = -4621,
    ZEL_ERR_MOTHERBOARD = -4620,
    ZEL_ERR_MULTIFEED = -4619,
    ZEL_ERR_DOOR_OPEN = -4618,
    ZEL_ERR_NOSTRIPOFFSET = -4617,
    ZEL_ERR_ZOXVER = -4616,
    ZEL_ERR_SAMEDIR = -4615,
    ZEL_ERR_FILTERDLGTITLE = -4614,
    ZEL_ERR_FILTERREMOVED = -4613,
    ZEL_ERR_FILTERNOTAVAIL = -4612,
    ZEL_ERR_NET_ALREADYWAITING = -4611,
    ZEL_ERR_IMAGETOOWIDE = -4610,
    ZEL_ERR_NOFILEDRIVERS = -4609,
    ZEL_ERR_SECTIONNOTFOUND = -4608,
    ZEL_ERR_NOTMULTIPAGE = -4607,
    ZEL_ERR_NET_NORECOVERY = -4606,
    ZEL_ERR_NET_TIMEOUT = -4605,
    ZEL_ERR_VALUE_AT_LEAST = -4604,
    ZEL_ERR_VALUE_AT_MOST = -4603,
    ZEL_ERR_NOT_AVAILABLE = -4602,
    ZEL_ERR_FMTNOTALLOWED = -4601,
    ZEL_ERR_xxx = -4599,
    ZEL_ERR_SIMULATE = -4598,
    ZEL_ERR_DITHER_STRING = -4596,
    ZEL_ERR_GAMMA_STRING = -4595,
    ZEL_ERR_CANT_LOAD_DRIVER = -4594,
    ZEL_ERR_DRIVERNOTINPIPE = -4593,
    ZEL_ERR_FILETYPE_UNAVAILABLE = -4592,
    ZEL_ERR_BADTYPE = -4591,
    ZEL_ERR_NODOCUMENT = -4590,
    ZEL_ERR_UNSAFE_DRIVER = -4589,
    ZEL_ERR_NET_NEEDMORE = -4588,
    ZEL_ERR_NET_ASYNCSELECT = -4586,
    ZEL_ERR_NET_NOCONNECTION = -4585,
    ZEL_ERR_NET_LOSTCONNECTION = -4584,
    ZEL_ERR_NET_NETUNREACH = -4583,
    ZEL_ERR_NET_NOSERVER = -4582,
    ZEL_ERR_NET_CONNREFUSED = -4581,
    ZEL_ERR_NET_BADADDR = -4580,
    ZEL_ERR_NET_ADDRINUSE = -4579,
    ZEL_ERR_NET_LISTEN = -4578,
    ZEL_ERR_NET_NOTHREAD = -4577,
    ZEL_ERR_NET_HOSTNOTFOUND = -4576,
    ZEL_ERR_NET_PORTNOTFOUND = -4575,
    ZEL_ERR_NET_NOBUFFER = -4574,
    ZEL_ERR_NET_NOSOCKET = -4573,
    ZEL_ERR_NET_INPROGRESS = -4572,
    ZEL_ERR_NET_NETDOWN = -4571,
    ZEL_ERR_NET_NOWINSOCK = -4570,
    ZEL_ERR_NOTDONE = -4569,
    ZEL_ERR_IMPROPER_PATH = -4568,
    ZEL_ERR_WINDOW_BACKRGN = -4567,
    ZEL_ERR_WINDOW_FRONTRGN = -4566,
    ZEL_ERR_WINDOW_BACKMAIN = -4565,
    ZEL_ERR_WINDOW_BOTHMAIN = -4564,
    ZEL_ERR_WINDOW_FRONTMAIN = -4563,
    ZEL_ERR_ASPI_NOMEM = -4562,
    ZEL_ERR_ASPI_ERROR = -4561,
    ZEL_ERR_ASPI_NOTFOUND = -4560,
    ZEL_ERR_ASPI_ADAPTER = -4559,
    ZEL_ERR_ASPI_INVALID = -4558,
    ZEL_ERR_ASPI_ABORTED = -4557,
    ZEL_ERR_ASPI_PROGRESS = -4556,
    ZEL_ERR_ASPI_CALLFAIL = -4555,
    ZEL_ERR_ASPI_NOSTACK = -4554,
    ZEL_ERR_ASPI_NOIOCTL = -4553,
    ZEL_ERR_ASPI_NODRIVER = -4552,
    ZEL_ERR_AUTO = -4551,
    ZEL_ERR_LEVELGRAY = -4550,
    ZEL_ERR_BLACKWHITE = -4549,
    ZEL_ERR_BITCOLOR = -4548,
    ZEL_ERR_ZELVERSION = -4547,
    ZEL_ERR_READ = -4546,
    ZEL_ERR_EXISTS = -4545,
    ZEL_ERR_SHARE = -4544,
    ZEL_ERR_SHAREBUF = -4543,
    ZEL_ERR_LOCKED = -4542,
    ZEL_ERR_NOSHARE = -4541,
    ZEL_ERR_SYSVERSION = -4540,
    ZEL_ERR_DRIVERBUSY = -4539,
    ZEL_ERR_CANTLOAD = -4538,
    ZEL_ERR_RESTRICT = -4537,
    ZEL_ERR_CANTFIND = -4536,
    ZEL_ERR_CREATESEL = -4535,
    ZEL_ERR_SAMEDEVICE = -4534,
    ZEL_ERR_GETENV = -4533,
    ZEL_ERR_PUTENV = -4532,
    ZEL_ERR_ADDSCANNER = -4531,
    ZEL_ERR_COPYNEWER2 = -4530,
    ZEL_ERR_COPYNEWER1 = -4529,
    ZEL_ERR_ERROR = -4528,
    ZEL_ERR_WARNING = -4527,
    ZEL_ERR_CANCEL = -4526,
    ZEL_ERR_NOCURSCANNER = -4525,
    ZEL_ERR_UNLINK = -4524,
    ZEL_ERR_UNKNOWN = -4523,
    ZEL_ERR_ENDZONE = -4522,
    ZEL_ERR_ENDPAGE = -4521,
    ZEL_ERR_ENDSTACK = -4520,
    ZEL_ERR_NOTLOADED = -4519,
    ZEL_ERR_NOFUNC = -4518,
    ZEL_ERR_SEEK = -4517,
    ZEL_ERR_BADMAGIC = -4516,
    ZEL_ERR_OPEN = -4515,
    ZEL_ERR_NOTFOUND = -4514,
    ZEL_ERR_BADACCESS = -4513,
    ZEL_ERR_WRITE = -4512,
    ZEL_ERR_TOOMANY = -4511,
    ZEL_ERR_HANDLE = -4510,
    ZEL_ERR_DISKFULL = -4509,
    ZEL_ERR_CREAT = -4508,
    ZEL_ERR_CLOSE = -4507,
    ZEL_ERR_BADPATH = -4506,
    ZEL_ERR_ACCESS = -4505,
    ZEL_ERR_NOZELDFLT = -4504,
    ZEL_ERR_NOCHANGE = -4503,
    ZEL_ERR_BADTAG = -4502,
    ZEL_ERR_PARAM = -4501,
    ZEL_ERR_NOMEM = -4500,
    ZEL_ERR_BATCHSEP = -4464,
    ZEL_ERR_DIVBYZERO = -4463,
    ZEL_ERR_WINDOWRANGE = -4462,
    ZEL_ERR_TOOMANYTAGS = -4461,
    ZEL_ERR_TWAIN = -4460,
    ZEL_ERR_COLOR = -4459,
    ZEL_ERR_FEOF = -4458,
    ZEL_ERR_FUNSUPP = -4457,
    ZEL_ERR_BADCOMP = -4456,
    ZEL_ERR_FWN16 = -4455,
    ZEL_ERR_FRDERR = -4454,
    ZEL_ERR_FBADFMT = -4453,
    ZEL_ERR_FIFOPEN = -4452,
    ZEL_ERR_FPTOOLONG = -4451,
    ZEL_ERR_FLFOPEN = -4450,
    ZEL_ERR_TOOSMALL = -4440,
    ZEL_ERR_PROCHALT = -4439,
    ZEL_ERR_NOTNOW = -4438,
    ZEL_ERR_BUSY = -4437,
    ZEL_ERR_OVERHEAT = -4436,
    ZEL_ERR_TRANSPORT = -4435,
    ZEL_ERR_BADCARD = -4434,
    ZEL_ERR_SOFTWARE = -4433,
    ZEL_ERR_COMM = -4432,
    ZEL_ERR_SCANNER = -4431,
    ZEL_ERR_LAMP = -4430,
    ZEL_ERR_COVER = -4429,
    ZEL_ERR_NOMSDRV = -4428,
    ZEL_ERR_NOBOARD = -4427,
    ZEL_ERR_JAM = -4426,
    ZEL_ERR_BAD_HANDLE = -4423,
    ZEL_ERR_EXEHDR_BAD = -4421,
    ZEL_ERR_FREADER = -4415,
    ZEL_ERR_STILLOPEN = -4413,
    ZEL_ERR_TIMEOUT = -4410,
    ZEL_ERR_NOTOPEN = -4409,
    ZEL_ERR_PARAMERR = -4408,
    ZEL_ERR_END = -4407,
    ZEL_ERR_NOTME = -4406,
    ZEL_ERR_NODEV = -4405,
    ZEL_ERR_BADSETUP = -4404,
    ZEL_ERR_DONTKNOW = -4403,
    ZEL_ERR_PAGES = -4402,
    ZEL_ERR_NOPAGE = -4401,
    ZEL_ERR_NOTREADY = -4400,
    ZEL_ERR_MODEL_49 = -199,
    ZEL_ERR_MODEL_3 = -153,
    ZEL_ERR_MODEL_2 = -152,
    ZEL_ERR_MODEL_1 = -151,
    ZEL_ERR_MODEL_0 = -150,
    ZEL_ERR_PLATFORM = -149,
    ZEL_ERR_VERSION128 = -131,
    ZEL_ERR_COPYRIGHT = -130,
    ZEL_ERR_NAME = -129,
    ZEL_ERR_VERSION = -128,
    ZEL_SUCCESS = 0,
    ZEL_SUCCESS_DONE = 1,
  };

  // Tag value types.
  enum Types : int32_t {
    ZELTAG_BYTE = 1,
    ZELTAG_ASCII = 2,
    ZELTAG_SHORT = 3,
    ZELTAG_LONG = 4,
    ZELTAG_RATIONAL = 5,
  };

  // Choice and tag flags.
  enum Flags : int32_t {
    ZELTAG_ANYCHOICE = 1,
    ZELTAG_UNICODE = 16,
  };

  // Tag-operation messages and special tags.
  enum TagId : int32_t {
    ZEL_DRV_SET_PAINT_CALLBACK = 294,
    ZEL_TAG_GET_LONG = 784,
    ZEL_TAG_GET_RATIONAL = 785,
    ZEL_TAG_GET_ASCII = 786,
    ZEL_TAG_GET_ASCIILEN = 787,
    ZEL_TAG_GET_LENGTH = 788,
    ZEL_TAG_SET_ASCII = 800,
    ZEL_TAG_SET_LONG = 801,
    ZEL_TAG_SET_RATIONAL = 802,
    ZEL_TAG_SET_LENGTH = 803,
    ZEL_TAG_SET_LONG_MANY = 880,
    ZEL_TAG_SET_SHORT_MANY = 881,
    ZEL_TAG_SET_BYTE_MANY = 882,
    TAG_EDRIVER_CALLBACK = 1898,
  };

  // Driver commands.
  enum CommandId : int32_t {
    ZEL_DRV_SETNEXT = 272,
    ZEL_DRV_SETDUP = 273,
    ZEL_DRV_GETNEXT = 274,
    ZEL_DRV_GETDUP = 275,
    ZEL_DRV_SET_DIALOG = 288,
    ZEL_DRV_ABOUT = 289,
    ZEL_DRV_CONFIGURE = 290,
    ZEL_DRV_SET_MORE = 291,
    ZEL_DRV_AREA_DIALOG = 292,
    ZEL_DRV_EXTENDED_DIALOG = 293,
    ZEL_DRV_WIA_DIALOG = 297,
    ZEL_DRV_SZONE = 1315,
  };

  // Further message and tag numbers; each is a framework command number and a toolkit message
  // number at the same time.
  enum Messages : int32_t {
    ZEL_TAG_SET_DEFAULT = 832,
    ZEL_DRV_START_STACK = 1297,
    ZEL_DRV_START_PAGE = 1298,
    ZEL_DRV_START_ZONE = 1299,
    ZEL_DRV_END_STACK = 1329,
    ZEL_DRV_END_PAGE = 1330,
    ZEL_DRV_END_ZONE = 1331,
    ZEL_DRV_START_DATA = 1536,
    ZEL_TAG_CONNECTED_SCANNERS = 1537,
    ZEL_DRV_DATA = 1538,
    ZEL_DRV_FORWARD_TAGS = 1539,
    ZEL_DRV_CUSTOM_COMMAND = 1648,
    ZEL_DRV_PUT_TAG = 1794,
    ZEL_TAG_DOCUMENT_READ = 4884,
  };

  // Starts the toolkit once per process. A failure is raised and leaves the toolkit not
  // started, so the next call tries again. Thread-safe.
  static void Init();

  // The driver-load entries, each under m_Lock (released also when the call fails); they
  // answer the toolkit's result unchanged. `Name` is UTF-8; it crosses in the 8-bit code page.
  static int32_t ZelDrvLoad(void* Root, const std::string& Name, ZelDrvHandle* lDriver,
                            int32_t Param);
  static int32_t ZelDrvLoad(void* Root, ZelDrvEntry Name, ZelDrvHandle* lDriver, int32_t Param);
  static int32_t ZelDrvInitialize(ZelDrvHandle* lDriver, const std::string& Name, int32_t Param);
  static int32_t ZelDrvGetInfo(const char* lpszCompleteName, uint32_t* date, uint32_t* time,
                               char* lpszDescription, int32_t cch, int32_t iScanner,
                               uint32_t* lpdwMS, uint32_t* lpdwLS, char* lpszZeldfltVersion,
                               char* lpszOzixVersion, uint32_t dwFlags);

  // The process-wide toolkit lock: driver loading, initialisation, driver information and
  // the scanner enumeration. Re-entrant.
  static std::recursive_mutex m_Lock;

 private:
  friend struct ZelDfltTestAccess;
  static std::atomic<bool> m_Initialized;
};

}  // namespace Zelkit::Drivers
