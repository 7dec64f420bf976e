// Mutexes with Windows semantics. A named mutex lives in a small shared file under <root>/mutex/ that holds
// a process-shared, robust, recursive pthread mutex:
// - ownership is per thread and recursive, and unlocking by a thread that does not own it fails, exactly as
//   ReleaseMutex must (288);
// - when the owning thread or process dies, the kernel marks the mutex and the next waiter gets
//   WAIT_ABANDONED together with the ownership;
// - every process with an open handle holds a shared advisory lock on the file, which the kernel drops when
//   the process dies: a file nobody holds names no mutex, so OpenMutexA fails and the next CreateMutexA
//   makes a fresh one (in a new file, so no stale mapping ever sees it change).
// Creating, opening and the last close of a name in a process run under <root>/mutex/.lock.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/linux/internal.h"

namespace stor::platform::detail {
namespace {

constexpr uint32_t kMagic = 0x53544D58;  // "STMX"

struct SharedMutex {
    uint32_t magic;
    uint32_t reserved;
    pthread_mutex_t mutex;
};

// One mapping of a mutex in this process, shared by every handle to it.
struct Mapping {
    std::string key;     // root and name; empty for an unnamed mutex
    std::string folder;  // <root>/mutex of the root it was made under
    int fd = -1;
    SharedMutex* shared = nullptr;
    ~Mapping();
    // True when a live thread of this process owns the mutex. The futex word of a robust mutex holds the
    // owner's thread id (the kernel clears it when the owner dies); thread ids are unique across processes.
    bool ownedHere() const {
        unsigned tid = static_cast<unsigned>(shared->mutex.__data.__lock) & 0x3FFFFFFFu;
        if (tid == 0) return false;
        struct stat st {};
        return ::stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
    }
};

std::mutex tableLock;
std::map<std::string, std::weak_ptr<Mapping>>& table() {
    static auto* t = new std::map<std::string, std::weak_ptr<Mapping>>;
    return *t;
}

bool initialise(SharedMutex* shared, bool processShared) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (processShared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    int rc = pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    shared->magic = kMagic;
    return rc == 0;
}

Mapping::~Mapping() {
    if (key.empty()) {
        // Unnamed: memory of this process. Kept when one of our threads still owns it, so that thread's
        // robust list never points into freed memory.
        if (shared && !ownedHere()) {
            pthread_mutex_destroy(&shared->mutex);
            delete shared;
        }
        return;
    }
    std::lock_guard guard(tableLock);
    FileLock registry(folder + "/.lock");  // not re-created when the root is gone
    // Same reason as above: an owned mapping stays mapped (its file is replaced, never reused, when the
    // name is created afresh).
    if (shared && !ownedHere()) ::munmap(shared, sizeof(SharedMutex));
    if (fd >= 0) ::close(fd);  // drops this process's hold on the name
    auto it = table().find(key);
    if (it != table().end() && it->second.expired()) table().erase(it);
}

class MutexObject : public KernelObject {
public:
    explicit MutexObject(std::shared_ptr<Mapping> mapping) : mapping_(std::move(mapping)) {}

    DWORD wait(DWORD milliseconds) override {
        pthread_mutex_t* m = &mapping_->shared->mutex;
        int rc;
        if (milliseconds == INFINITE) {
            rc = pthread_mutex_lock(m);
        } else if (milliseconds == 0) {
            rc = pthread_mutex_trylock(m);
        } else {
            timespec until{};
            ::clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += milliseconds / 1000;
            until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000L;
            }
            rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
        }
        if (rc == 0) return WAIT_OBJECT_0;
        if (rc == EOWNERDEAD) {  // the owner died holding it: ours now, and consistent again
            pthread_mutex_consistent(m);
            return WAIT_ABANDONED;
        }
        if (rc == EBUSY || rc == ETIMEDOUT) return WAIT_TIMEOUT;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }

    BOOL release() {
        int rc = pthread_mutex_unlock(&mapping_->shared->mutex);
        if (rc != 0) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        return TRUE;
    }

private:
    std::shared_ptr<Mapping> mapping_;
};

// Maps the mutex file at `path` (already open as `fd`); nullptr when it is not a mutex file.
SharedMutex* mapFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(SharedMutex))) return nullptr;
    void* p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* shared = static_cast<SharedMutex*>(p);
    if (shared->magic != kMagic) {
        ::munmap(p, sizeof(SharedMutex));
        return nullptr;
    }
    return shared;
}

// Finds or makes the mapping of a named mutex. `create` false: only a name some live process holds.
// `existed` tells whether the mutex was there before. Under tableLock.
std::shared_ptr<Mapping> attach(const std::string& name, bool create, bool& existed, DWORD& error) {
    std::string folder = rootFolder("mutex");
    std::string key = folder + "/" + name;
    auto it = table().find(key);
    if (it != table().end()) {
        if (auto mapping = it->second.lock()) {
            existed = true;
            return mapping;
        }
    }
    FileLock registry(folder + "/.lock");
    std::string path = folder + "/" + encodeFileName(name) + ".mtx";
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    existed = false;
    if (fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            existed = true;  // another process holds it
        } else {
            ::close(fd);  // a leftover nobody holds: no mutex of that name exists
            fd = -1;
        }
    }
    if (!existed && !create) {
        if (fd >= 0) ::close(fd);
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    auto mapping = std::make_shared<Mapping>();
    mapping->key = key;
    mapping->folder = folder;
    if (existed) {
        ::flock(fd, LOCK_SH);
        mapping->fd = fd;
        mapping->shared = mapFile(fd);
    } else {
        // A fresh file, so a process that kept an old mapping of the name never sees this one change.
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::ftruncate(fd, sizeof(SharedMutex)) == 0) {
            void* p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                mapping->shared = static_cast<SharedMutex*>(p);
                if (!initialise(mapping->shared, true)) {
                    ::munmap(p, sizeof(SharedMutex));
                    mapping->shared = nullptr;
                }
            }
            ::flock(fd, LOCK_SH);
        }
        mapping->fd = fd;
    }
    if (!mapping->shared) {
        if (mapping->fd >= 0) ::close(mapping->fd);
        mapping->fd = -1;
        mapping->key.clear();  // nothing left for the destructor, which must not take tableLock here
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    table()[key] = mapping;
    return mapping;
}

}  // namespace

HANDLE createMutex(bool initialOwner, const char* name) {
    std::shared_ptr<Mapping> mapping;
    bool existed = false;
    if (!name || !*name) {
        mapping = std::make_shared<Mapping>();
        mapping->shared = new SharedMutex{};
        initialise(mapping->shared, false);
    } else {
        if (std::strlen(name) > MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        DWORD error = 0;
        std::lock_guard guard(tableLock);
        mapping = attach(name, true, existed, error);
        if (!mapping) {
            SetLastError(error);
            return nullptr;
        }
    }
    auto object = std::make_shared<MutexObject>(mapping);
    // An existing mutex is opened, never taken: the initial-owner request applies to a new one only.
    if (initialOwner && !existed) object->wait(INFINITE);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return addHandle(std::move(object));
}

HANDLE openMutex(const char* name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!*name) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (std::strlen(name) > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    std::shared_ptr<Mapping> mapping;
    {
        std::lock_guard guard(tableLock);
        bool existed = false;
        DWORD error = 0;
        mapping = attach(name, false, existed, error);
        if (!mapping) {
            SetLastError(error);
            return nullptr;
        }
    }
    return addHandle(std::make_shared<MutexObject>(std::move(mapping)));
}

BOOL releaseMutex(HANDLE handle) {
    auto mutex = lookupHandleAs<MutexObject>(handle);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return mutex->release();
}

}  // namespace stor::platform::detail

using namespace stor::platform::detail;

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    return createMutex(bInitialOwner != FALSE, lpName);
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) { return openMutex(lpName); }

BOOL WINAPI ReleaseMutex(HANDLE hMutex) { return releaseMutex(hMutex); }

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto object = lookupHandle(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(dwMilliseconds);
}
