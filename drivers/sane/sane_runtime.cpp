#include "drivers/sane/sane_runtime.h"

#include <dlfcn.h>
#include <link.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace SaneDriver {
namespace {

// A look at the devices every so often while somebody asks, none when nobody does.
constexpr auto kPollInterval = std::chrono::seconds(2);
constexpr auto kIdleAfter = std::chrono::seconds(20);

// The process is ending: the backends SANE loaded stay mapped after sane_exit unloads them,
// so that a backend thread that outlives sane_exit (network discovery) never runs in unmapped
// code, and what the backends still hold stays theirs.
void KeepBackendsLoaded() {
  std::vector<std::string> backends;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* list) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.find("/sane/libsane-") != std::string::npos)
          static_cast<std::vector<std::string>*>(list)->push_back(path);
        return 0;
      },
      &backends);
  for (const std::string& path : backends)
    dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

struct Runtime::State {
  // Every SANE call of the process: backends need not be thread-safe, so the device look-ups
  // of the polling thread never run beside what a driver does with its device.
  std::recursive_mutex control;
  bool initialised = false;
  bool ended = false;  // sane_exit ran: the process is ending
  bool lookedOnce = false;
  std::set<std::string> openedOnce;
  SANE_Status initStatus = SANE_STATUS_GOOD;
  // Open devices by name: driver instances of one process that use the same device share its
  // handle (a backend opens a device once).
  struct Opened {
    SANE_Handle handle;
    int users;
  };
  std::map<std::string, Opened> handles;

  std::mutex listMutex;
  std::condition_variable listChanged, wake;
  std::vector<Device> devices;
  bool haveList = false;
  bool stopping = false;
  std::chrono::steady_clock::time_point lastLook{}, lastRequest{};
  std::thread poller;

  void EndAfterBackends();

  bool Init() {
    // Under `control`.
    if (ended) return false;
    if (!initialised) {
      SANE_Int version = 0;
      initStatus = sane_init(&version, nullptr);
      initialised = true;
    }
    return initStatus == SANE_STATUS_GOOD;
  }

  void Poll() {
    std::unique_lock lock(listMutex);
    while (!stopping) {
      lock.unlock();
      std::vector<Device> found;
      bool looked = false;
      {
        std::lock_guard<std::recursive_mutex> control_lock(control);
        if (Init()) {
          const SANE_Device** list = nullptr;
          SANE_Status status = sane_get_devices(&list, SANE_FALSE);
          // The first look loads every backend; later looks load none.
          if (!lookedOnce) EndAfterBackends();
          lookedOnce = true;
          if (status == SANE_STATUS_GOOD && list != nullptr) {
            for (size_t i = 0; list[i] != nullptr; ++i) {
              const SANE_Device* d = list[i];
              auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
              found.push_back({text(d->name), text(d->vendor), text(d->model), text(d->type)});
            }
          }
        }
        looked = true;
      }
      lock.lock();
      if (looked) {
        devices = std::move(found);
        haveList = true;
        lastLook = std::chrono::steady_clock::now();
        listChanged.notify_all();
      }
      // Sleeps until the list is old and somebody wants it again.
      wake.wait_for(lock, kPollInterval, [this] { return stopping; });
      while (!stopping && std::chrono::steady_clock::now() - lastRequest > kIdleAfter)
        wake.wait(lock);
    }
  }
};

// Lives for the whole process; SANE is ended by the exit handler below.
Runtime& Runtime::Get() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

Runtime::Runtime() : state_(new State) {}

Runtime::~Runtime() = default;

// SANE ends at process exit, before the backends' own static objects are destroyed: exit
// handlers run in the reverse order of their registration, so the handler is registered again
// each time backends may have been loaded (after a look at the devices, after opening a
// device). It runs once, the first time it is called.
void Runtime::State::EndAfterBackends() {
  std::atexit([] { Runtime::Get().End(); });
}

void Runtime::End() {
  State& s = *state_;
  {
    std::lock_guard lock(s.listMutex);
    if (s.stopping) return;
    s.stopping = true;
  }
  s.wake.notify_all();
  if (s.poller.joinable()) s.poller.join();
  std::lock_guard<std::recursive_mutex> lock(s.control);
  for (auto& [name, opened] : s.handles) sane_close(opened.handle);
  s.handles.clear();
  if (s.initialised && s.initStatus == SANE_STATUS_GOOD) {
    KeepBackendsLoaded();
    sane_exit();
  }
  s.ended = true;
}

bool Runtime::Ended() {
  std::lock_guard<std::recursive_mutex> lock(state_->control);
  return state_->ended;
}

std::unique_lock<std::recursive_mutex> Runtime::Lock() {
  return std::unique_lock<std::recursive_mutex>(state_->control);
}

SANE_Status Runtime::Open(const std::string& device, SANE_Handle* handle) {
  *handle = nullptr;
  std::lock_guard<std::recursive_mutex> lock(state_->control);
  if (!state_->Init()) return state_->initStatus;
  if (auto it = state_->handles.find(device); it != state_->handles.end()) {
    ++it->second.users;
    *handle = it->second.handle;
    return SANE_STATUS_GOOD;
  }
  SANE_Status status = sane_open(device.c_str(), handle);
  if (status == SANE_STATUS_GOOD && *handle != nullptr) {
    state_->handles[device] = {*handle, 1};
    if (state_->openedOnce.insert(device).second) state_->EndAfterBackends();
  }
  return status;
}

void Runtime::Close(SANE_Handle handle) {
  if (handle == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(state_->control);
  for (auto it = state_->handles.begin(); it != state_->handles.end(); ++it) {
    if (it->second.handle != handle) continue;
    if (--it->second.users == 0) {
      sane_close(handle);
      state_->handles.erase(it);
    }
    return;
  }
}

std::vector<Device> Runtime::Devices(std::chrono::milliseconds firstWait) {
  std::unique_lock lock(state_->listMutex);
  if (state_->stopping) return state_->devices;
  const auto now = std::chrono::steady_clock::now();
  state_->lastRequest = now;
  if (!state_->poller.joinable()) {
    state_->poller = std::thread([s = state_] { s->Poll(); });
  } else if (now - state_->lastLook >= kPollInterval) {
    state_->wake.notify_all();
  }
  if (!state_->haveList)
    state_->listChanged.wait_for(lock, firstWait, [this] { return state_->haveList; });
  return state_->devices;
}

bool Runtime::Tracing() {
  const char* names = std::getenv("ZELKIT_TRACE");
  if (names == nullptr) return false;
  std::string list = std::string(",") + names + ",";
  return list.find(",*,") != std::string::npos || list.find(",sane,") != std::string::npos;
}

void Runtime::Trace(const std::string& line) {
  const char* file = std::getenv("ZELKIT_TRACE_FILE");
  FILE* out = file != nullptr && file[0] != '\0' ? std::fopen(file, "a") : stderr;
  if (out == nullptr) return;
  std::fprintf(out, "sane: %s\n", line.c_str());
  if (out != stderr) std::fclose(out);
}

}  // namespace SaneDriver
