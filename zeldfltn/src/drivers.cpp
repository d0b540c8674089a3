// Loading, linking and messaging: drivers, their levels and the pipes between them.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "zeldfltn/src/registry.h"
#include "zeldfltn/src/toolkit.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Toolkit {
namespace {

// A pipe that loops back on itself would recurse without end; a real pipe is a handful of
// drivers deep.
constexpr int kMaxDepth = 64;
// Initial-exec: the depth is touched twice per message, and the library is linked, not probed.
__attribute__((tls_model("initial-exec"))) thread_local int tDepth = 0;

// Calls into a driver's entry go through here, so the depth count sees all nesting on this thread.
// The driver may close its own level while it runs, so the node is not touched after the entry
// returns.
ZELRESULT Call(Node* node, int32_t message, intptr_t param1, intptr_t param2) {
  // The count is of nested calls, not of messages sent: 64 may be active at once, and the next one
  // is refused before its driver is entered.
  if (tDepth >= kMaxDepth) return ZEL_ERR_TOOMANY;
  ++tDepth;
  ZELRESULT result = node->instance->entry(&node->record, message, param1, param2);
  --tDepth;
  return result;
}

ZELRESULT CallTerminal(Node* node, int32_t message, intptr_t param1, intptr_t param2) {
  return Call(node, message, param1, param2);
}

void Close(uint64_t token, bool endOpenedNext);

// Closes a level and the levels inside it. The levels inside close silently: the driver was
// told by the end message of the outer level. The level this one opened in the next driver
// is ended too when the driver did not pass the end on, so a pipe never keeps a level open
// behind a closed one.
void Close(uint64_t token, bool endOpenedNext) {
  Node* node = Lookup(token);
  // Levels are named by token rather than by pointer, so closing one that is already gone does
  // nothing.
  if (node == nullptr) return;
  std::vector<uint64_t> children;
  uint64_t openedNext;
  int level;
  {
    // The node is unhooked from its parent and what is needed later is copied out, since
    // DestroyNode ends the node's life before the next driver is told.
    TreeLock lock;
    if (Node* parent = Lookup(node->parent)) {
      auto& siblings = parent->children;
      for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i] == token) {
          siblings.erase(siblings.begin() + static_cast<ptrdiff_t>(i));
          break;
        }
      }
    }
    children = std::move(node->children);
    openedNext = node->openedNext;
    level = node->level;
  }
  // The loop runs over a list of its own, so the erase each child does on its parent's list cannot
  // disturb it.
  for (uint64_t child : children) Close(child, false);
  DestroyNode(node);
  if (endOpenedNext) {
    Node* next = Lookup(openedNext);
    // If the driver did pass the end on, the next level is already closed and the lookup finds
    // nothing. Otherwise it gets the end message of its own level: for level 2 that is
    // ZEL_DRV_END_STACK + 1. That delivery closes it in turn, and so on down the pipe.
    if (next != nullptr && next->level == level && next->level > ZEL_LEVEL_DRIVER) {
      Deliver(next, ZEL_DRV_END_STACK + level - 1, 0, 0, false);
    }
  }
}

// Opens the level of a start message inside `parent`. `target` is the caller's record to
// fill, or nullptr when the toolkit passes a start along a pipe.
ZELRESULT OpenLevel(Node* parent, int32_t message, intptr_t param1, ZelDrvHandle* target,
                    uint64_t* opened) {
  Node* child;
  {
    // Creating the child and listing it in its parent happen under one lock, so nobody holding the
    // lock sees a level its parent does not know.
    TreeLock lock;
    child = CreateNode(parent->instance, LevelOf(message), parent->token);
    if (child == nullptr) return ZEL_ERR_NOMEM;
    try {
      parent->children.push_back(child->token);
    } catch (const std::bad_alloc&) {
      // A child its parent could not list would never be closed with it, so it is destroyed at
      // once.
      DestroyNode(child);
      return ZEL_ERR_NOMEM;
    }
  }
  // Saved before the call because the driver may close the new level while handling its start, and
  // then `child` no longer points to a live node.
  uint64_t token = child->token;
  // The caller's record is filled before the driver runs; the driver itself is handed the record
  // inside the node.
  if (target != nullptr) *target = child->record;
  ZELRESULT result = Call(parent, message, param1, reinterpret_cast<intptr_t>(&child->record));
  if (result < 0) {
    // The driver may have passed the start on before it failed, so the level it opened in the next
    // driver is ended too.
    Close(token, true);
    if (target != nullptr) *target = ZelDrvHandle{};
    return result;
  }
  if (opened != nullptr) *opened = token;
  return result;
}

}  // namespace

// Start messages create a level, end messages destroy one, and the rest go straight to the driver.
// `strict` is for messages sent from outside, which must fit the level of the handle; messages
// passed along a pipe skip those checks.
ZELRESULT Deliver(Node* node, int32_t message, intptr_t param1, intptr_t param2, bool strict) {
  if (IsStart(message)) {
    int level = LevelOf(message);
    // A level opens only from the one directly above it: a start for level 3 needs a node at level
    // 2, and param2 must point to the record to fill.
    if (strict && (node->level != level - 1 || param2 == 0)) return ZEL_ERR_PARAM;
    return OpenLevel(node, message, param1, reinterpret_cast<ZelDrvHandle*>(param2), nullptr);
  }
  if (IsEnd(message)) {
    int level = LevelOf(message);
    if (strict && node->level != level) return ZEL_ERR_PARAM;
    // Worked out before the call, after which the node may be gone. The level closes whatever the
    // driver answers, so an error from an end message does not keep it open. Without `strict`, an
    // end for another level is delivered but closes nothing.
    bool closes = node->level == level;
    uint64_t token = node->token;
    ZELRESULT result = Call(node, message, param1, param2);
    if (closes) Close(token, true);
    return result;
  }
  return CallTerminal(node, message, param1, param2);
}

ZELRESULT SendTo(ZelDrvHandle* record, int32_t message, intptr_t param1, intptr_t param2) {
  Node* node = Resolve(record);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  return Deliver(node, message, param1, param2, true);
}

namespace {

std::once_flag gStarted;

// Makes the top node, which has no parent, and sends ZEL_DRV_LOAD through it. On failure the node
// and the record are cleared away, but the instance still belongs to the caller, who must release
// it. Positive driver results are reported as plain ZEL_SUCCESS.
ZELRESULT LoadInstance(Instance* instance, ZelDrvHandle* record) {
  Node* node;
  {
    TreeLock lock;
    node = CreateNode(instance, ZEL_LEVEL_DRIVER, 0);
  }
  if (node == nullptr) return ZEL_ERR_NOMEM;
  instance->mainToken = node->token;
  *record = node->record;
  ZELRESULT result = Call(node, ZEL_DRV_LOAD, 0, 0);
  if (result < 0) {
    DestroyNode(node);
    *record = ZelDrvHandle{};
    return result;
  }
  return ZEL_SUCCESS;
}

// Call this only after the driver's last message has returned: dlclose can unmap the code that the
// entry points to.
void ReleaseInstance(Instance* instance) {
  if (instance->module != nullptr) dlclose(instance->module);
  delete instance;
}

}  // namespace

void EnsureStarted() {
  std::call_once(gStarted, [] {
    // Nothing to set up beyond the static tables; the call pins the start-up order for
    // entries that run before ZeldfltInit.
  });
}

}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;

extern "C" {

ZELRESULT ZELAPI ZeldfltInit(void) {
  EnsureStarted();
  return ZEL_SUCCESS;
}

// With param 1, nameOrEntry is the entry function itself; with param 0 it is a driver name. The
// instance belongs to this function until LoadInstance succeeds, so each error return below has to
// give it back first.
ZELRESULT ZELAPI ZelDrvLoad(void* root, const void* nameOrEntry, ZelDrvHandle* lDriver,
                            int32_t param) {
  (void)root;
  if (lDriver == nullptr || nameOrEntry == nullptr) return ZEL_ERR_PARAM;
  *lDriver = ZelDrvHandle{};
  if (param != 0 && param != 1) return ZEL_ERR_PARAM;
  return Zelkit::CAbi::Guard([&]() -> ZELRESULT {
    auto* instance = new Instance;
    if (param == 1) {
      instance->entry = reinterpret_cast<ZelDrvEntry>(const_cast<void*>(nameOrEntry));
      instance->module = ModuleOf(nameOrEntry);
    } else {
      const char* name = static_cast<const char*>(nameOrEntry);
      // Checked before the name is used to search for a file.
      if (!IsSafeDriverName(name)) {
        delete instance;
        return ZEL_ERR_IMPROPER_PATH;
      }
      instance->name = name;
      if (instance->name == kStubDriverName) {
        instance->entry = StubDriverMain;
        instance->module = ModuleOf(reinterpret_cast<const void*>(&ZeldfltInit));
      } else {
        std::optional<std::string> path = FindDriverFile(instance->name);
        if (!path) {
          delete instance;
          return ZEL_ERR_CANT_LOAD_DRIVER;
        }
        // This has to come before dlopen, which already runs the library's initialisers.
        ZELRESULT check = CheckDriverFile(*path);
        if (check < 0) {
          delete instance;
          return check;
        }
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a message.
        // RTLD_LOCAL keeps the symbols of one driver from being used to resolve those of another.
        instance->module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
        if (instance->module == nullptr) {
          delete instance;
          return ZEL_ERR_CANTLOAD;
        }
        instance->entry =
            reinterpret_cast<ZelDrvEntry>(dlsym(instance->module, ZEL_DRIVER_ENTRY_SYMBOL));
        if (instance->entry == nullptr) {
          // From here on a module is open, so a plain delete would leave it loaded.
          ReleaseInstance(instance);
          return ZEL_ERR_NOFUNC;
        }
      }
    }
    ZELRESULT result = LoadInstance(instance, lDriver);
    if (result < 0) ReleaseInstance(instance);
    return result;
  });
}

ZELRESULT ZELAPI ZelDrvInitialize(ZelDrvHandle* lDriver, const char* name, int32_t param) {
  Node* node = Resolve(lDriver);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  if (node->level != ZEL_LEVEL_DRIVER) return ZEL_ERR_PARAM;
  // The driver receives an empty string in place of a null name.
  return Deliver(node, ZEL_DRV_INITIALIZE, reinterpret_cast<intptr_t>(name != nullptr ? name : ""),
                 param, true);
}

ZELRESULT ZELAPI ZelDrvUnload(ZelDrvHandle* lpDriver) {
  Node* node = Resolve(lpDriver);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  // Only the handle of the loaded driver itself will do; a level opened inside it is closed by its
  // end message.
  if (node->level != ZEL_LEVEL_DRIVER || node->parent != 0) return ZEL_ERR_PARAM;
  std::vector<uint64_t> children;
  {
    TreeLock lock;
    // A copy is needed because each Close takes its token out of node->children.
    children = node->children;
  }
  for (uint64_t child : children) {
    // Ending the open levels first tells the drivers behind this one.
    Close(child, true);
  }
  // Kept aside because the node is destroyed before the instance is released.
  Instance* instance = node->instance;
  // The driver's answer is ignored: it can clean up but cannot refuse to unload. The call must
  // come while its module is still open.
  Call(node, ZEL_DRV_UNLOAD, 0, 0);
  DestroyNode(node);
  ReleaseInstance(instance);
  *lpDriver = ZelDrvHandle{};
  return ZEL_SUCCESS;
}

// Puts Driver2 behind Driver1 in the pipe; a null Driver2 takes the link away.
ZELRESULT ZELAPI ZelDrvLink(ZelDrvHandle* Driver1, ZelDrvHandle* Driver2) {
  Node* first = Resolve(Driver1);
  if (first == nullptr) return ZEL_ERR_HANDLE;
  Node* second = nullptr;
  if (Driver2 != nullptr) {
    second = Resolve(Driver2);
    if (second == nullptr) return ZEL_ERR_HANDLE;
    if (second == first) return ZEL_ERR_PARAM;
  }
  // The driver is asked first, so a refusal leaves the old link as it was.
  ZELRESULT result = Call(first, ZEL_DRV_SETNEXT, 0,
                          second != nullptr ? reinterpret_cast<intptr_t>(&second->record) : 0);
  if (result < 0) return result;
  // The link is a token, so once the second driver is unloaded the lookup finds no next driver
  // instead of a dead pointer.
  first->next.store(second != nullptr ? second->token : 0, std::memory_order_release);
  return ZEL_SUCCESS;
}

ZELRESULT ZELAPI ZelDrvSend(ZelDrvHandle* Driver1, int32_t Message, intptr_t Param1,
                            intptr_t Param2) {
  return SendTo(Driver1, Message, Param1, Param2);
}

// Called by a driver to hand a message to the one behind it. At the end of the pipe there is
// nobody to ask, and that counts as success.
ZELRESULT ZELAPI ZelDrvSendNext(ZelDrvHandle* level, int32_t message, intptr_t param1,
                                intptr_t param2) {
  Node* node = Resolve(level);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  if (IsStart(message)) {
    Node* opening = Resolve(reinterpret_cast<const ZelDrvHandle*>(param2));
    // For a start, param2 must be the record the driver was given for the level being opened,
    // which is a child of `level`.
    if (opening == nullptr || opening->parent != node->token) return ZEL_ERR_PARAM;
    uint64_t openingToken = opening->token;
    Node* next = Lookup(node->next.load(std::memory_order_acquire));
    if (next == nullptr) return ZEL_SUCCESS;
    uint64_t opened = 0;
    ZELRESULT result = OpenLevel(next, message, param1, nullptr, &opened);
    if (result >= 0) {
      TreeLock lock;
      // Looked up again because the opening level may have been closed while the next driver ran.
      if (Node* own = Lookup(openingToken)) {
        // The two fields start out equal but serve different ends: `next` routes later messages of
        // this level to its partner in the next driver, while `openedNext` tells Close which level
        // to end.
        own->openedNext = opened;
        own->next.store(opened, std::memory_order_release);
      } else {
        Close(opened, false);
      }
    }
    return result;
  }
  Node* next = Lookup(node->next.load(std::memory_order_acquire));
  if (next == nullptr) return ZEL_SUCCESS;
  return Deliver(next, message, param1, param2, false);
}

ZELRESULT ZELAPI ZelDrvHasNext(ZelDrvHandle* level) {
  Node* node = Resolve(level);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  return Lookup(node->next.load(std::memory_order_acquire)) != nullptr ? 1 : 0;
}

// The context sits in the instance, which a driver shares with the levels opened inside it, so
// setting it through one handle changes it for them all.
ZELRESULT ZELAPI ZelDrvSetContext(ZelDrvHandle* driver, void* context) {
  Node* node = Resolve(driver);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  node->instance->context.store(context, std::memory_order_release);
  return ZEL_SUCCESS;
}

// Null also comes back for a handle that does not resolve, so it does not prove that the context
// is unset.
void* ZELAPI ZelDrvGetContext(const ZelDrvHandle* driver) {
  Node* node = Resolve(driver);
  return node == nullptr ? nullptr : node->instance->context.load(std::memory_order_acquire);
}

ZELRESULT ZELAPI ZelDrvGetRecordLevel(const ZelDrvHandle* driver) {
  Node* node = Resolve(driver);
  return node == nullptr ? ZEL_ERR_HANDLE : node->level;
}

ZELRESULT ZELAPI ZelDrvSetChoiceTable(ZelDrvHandle* driver, const ZelChoiceNode* const* nodes,
                                      int16_t count) {
  Node* node = Resolve(driver);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  if (count < 0 || (count > 0 && nodes == nullptr)) return ZEL_ERR_PARAM;
  // Only the pointer is kept, so the table must stay alive while it is set. A count of 0 drops the
  // list.
  node->instance->choiceList = count > 0 ? nodes : nullptr;
  node->instance->choiceSize = count;
  return ZEL_SUCCESS;
}

// The result points into the instance, so it follows later changes of the table and must not be
// used after the driver is unloaded. An unknown handle gets a static zero.
const int16_t* ZELAPI ZelDrvDnChoiceSize(void* hData) {
  static const int16_t kNone = 0;
  Node* node = Lookup(TokenOf(hData));
  return node == nullptr ? &kNone : &node->instance->choiceSize;
}

const ZelChoiceNode* const* const* ZELAPI ZelDrvDhChoiceList(void* hData) {
  // Unknown handles and drivers without a table share this empty list, so the returned pointer can
  // be followed without a null test.
  static const ZelChoiceNode* const kNoNodes[2] = {nullptr, nullptr};
  static const ZelChoiceNode* const* const kEmpty = kNoNodes;
  Node* node = Lookup(TokenOf(hData));
  if (node == nullptr || node->instance->choiceList == nullptr) return &kEmpty;
  return &node->instance->choiceList;
}

ZELRESULT ZELAPI ZelAreaDialogSetCallback(ZelDrvHandle* hInst, intptr_t lpfnCB, intptr_t lParam) {
  Node* node = Resolve(hInst);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  node->instance->areaCallback = lpfnCB;
  // Removing the callback drops its parameter as well, so no stale value is handed out later.
  node->instance->areaParam = lpfnCB != 0 ? lParam : 0;
  return ZEL_SUCCESS;
}

ZELRESULT ZELAPI ZelDrvGetAreaCallback(ZelDrvHandle* driver, intptr_t* callback, intptr_t* lParam) {
  Node* node = Resolve(driver);
  if (node == nullptr) return ZEL_ERR_HANDLE;
  if (callback != nullptr) *callback = node->instance->areaCallback;
  if (lParam != nullptr) *lParam = node->instance->areaParam;
  return ZEL_SUCCESS;
}

ZELRESULT ZELAPI ZelDrvGetLevel(ZelDrvHandle* Driver, int32_t* level) {
  if (level == nullptr) return ZEL_ERR_PARAM;
  return SendTo(Driver, ZEL_DRV_GET_LEVEL, 0, reinterpret_cast<intptr_t>(level));
}

// The buffer must hold ZEL_DRV_STRING_SIZE bytes. It starts out empty in case the driver writes
// nothing, and its last byte is set afterwards so that a driver which fills it completely still
// leaves a terminated string.
ZELRESULT ZELAPI ZelDrvGetString(ZelDrvHandle* drv, int32_t stringId, char* buffer) {
  if (buffer == nullptr) return ZEL_ERR_PARAM;
  buffer[0] = '\0';
  ZELRESULT result = SendTo(drv, ZEL_DRV_GET_STRING, stringId, reinterpret_cast<intptr_t>(buffer));
  buffer[ZEL_DRV_STRING_SIZE - 1] = '\0';
  return result;
}

ZELRESULT ZELAPI ZelDrvPageLoaded(ZelDrvHandle* driver, int32_t dwFlags, int32_t* result) {
  // The zero set below is what the caller sees when the driver leaves the result alone.
  if (result == nullptr) return ZEL_ERR_PARAM;
  *result = 0;
  return SendTo(driver, ZEL_DRV_PAGE_LOADED, dwFlags, reinterpret_cast<intptr_t>(result));
}

ZELRESULT ZELAPI ZelDrvConfigure(ZelDrvHandle* drv, intptr_t hwnd) {
  return SendTo(drv, ZEL_DRV_CONFIGURE, hwnd, 0);
}

// The driver itself writes the interface handle, through the pointer passed as the second
// parameter.
ZELRESULT ZELAPI ZelDrvCreateIF(ZelDrvHandle* driverHandle, intptr_t* ifDriverHandle,
                                int32_t userOpen) {
  if (ifDriverHandle == nullptr) return ZEL_ERR_PARAM;
  return SendTo(driverHandle, ZEL_DRV_CREATE_IF, userOpen,
                reinterpret_cast<intptr_t>(ifDriverHandle));
}

}  // extern "C"
