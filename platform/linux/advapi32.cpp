// advapi32: the registry, kept in files under the machine root.
//
// Storage: one file per hive, <root>/registry/hklm.reg (HKEY_LOCAL_MACHINE), hkcu.reg (HKEY_CURRENT_USER)
// and hku.reg (HKEY_USERS); HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE "SOFTWARE\Classes", as on a machine
// without per-user classes. Every call takes an exclusive lock on <hive>.lock, reads the whole hive, works
// on it and, when it changed something, writes the hive to a new file that replaces the old one, so
// processes and threads never see half a change and concurrent writers lose nothing.
//
// File format (little-endian): "STORREG1", then the root key. A key: name (u32 length + bytes), u32 value
// count, each value as name, u32 type, u32 data length + data, then u32 subkey count and each subkey.
// Subkeys are kept sorted by name without regard to case; values in the order they were first set.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "platform/linux/internal.h"

namespace {

using stor::platform::detail::FileLock;

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr int kMaxDepth = 512;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

struct Key {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, Key> subkeys;  // by lower-case name

    Value* findValue(std::string_view valueName) {
        std::string wanted = lower(valueName);
        for (auto& value : values)
            if (lower(value.name) == wanted) return &value;
        return nullptr;
    }
};

enum Hive { kMachine, kUser, kUsers, kHiveCount };
const char* const hiveFiles[kHiveCount] = {"hklm", "hkcu", "hku"};

// ---- hive files ----

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool u32(uint32_t& v) {
        if (bytes_.size() - pos_ < 4) return false;
        std::memcpy(&v, bytes_.data() + pos_, 4);
        pos_ += 4;
        return true;
    }
    bool blob(std::string& out, uint32_t limit) {
        uint32_t n;
        if (!u32(n) || n > limit || bytes_.size() - pos_ < n) return false;
        out.assign(bytes_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    bool key(Key& k, int depth) {
        if (depth > kMaxDepth || !blob(k.name, kMaxKeyNameLength)) return false;
        uint32_t count;
        if (!u32(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            Value v;
            std::string data;
            if (!blob(v.name, kMaxValueNameLength) || !u32(v.type) || !blob(data, 0xFFFFFFFFu)) return false;
            v.data.assign(data.begin(), data.end());
            k.values.push_back(std::move(v));
        }
        if (!u32(count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            Key sub;
            if (!key(sub, depth + 1)) return false;
            std::string name = lower(sub.name);
            k.subkeys.emplace(std::move(name), std::move(sub));
        }
        return true;
    }
    bool atEnd() const { return pos_ == bytes_.size(); }

private:
    const std::string& bytes_;
    size_t pos_ = 0;
};

void putU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void putBlob(std::string& out, const void* data, size_t n) {
    putU32(out, static_cast<uint32_t>(n));
    out.append(static_cast<const char*>(data), n);
}
void putKey(std::string& out, const Key& k) {
    putBlob(out, k.name.data(), k.name.size());
    putU32(out, static_cast<uint32_t>(k.values.size()));
    for (const auto& v : k.values) {
        putBlob(out, v.name.data(), v.name.size());
        putU32(out, v.type);
        putBlob(out, v.data.data(), v.data.size());
    }
    putU32(out, static_cast<uint32_t>(k.subkeys.size()));
    for (const auto& [name, sub] : k.subkeys) putKey(out, sub);
}

const char kMagic[] = "STORREG1";

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The last tree this process read or wrote for each hive, so a call parses its hive only when another
// writer replaced the file. The file it came from stays open: its inode cannot be reused by a later
// replacement while we hold it, so an unchanged identity means an unchanged file.
struct CachedHive {
    std::string path;
    int fd = -1;
    struct stat identity {};
    std::shared_ptr<const Key> root;

    void forget() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        root.reset();
        path.clear();
    }
};

std::mutex hiveCacheLock;
CachedHive* const hiveCache = new CachedHive[kHiveCount];  // never destroyed: detach code may read keys at exit

// Reads and parses the hive file open on `fd`.
LSTATUS parseHive(int fd, Key& root) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ERROR_CANTREAD;
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    if (bytes.compare(0, 8, kMagic) != 0) return ERROR_BADDB;
    std::string body = bytes.substr(8);
    Reader reader(body);
    Key loaded;
    if (!reader.key(loaded, 0) || !reader.atEnd()) return ERROR_BADDB;
    root = std::move(loaded);
    return ERROR_SUCCESS;
}

// One locked session on a hive: load on construction, save when asked. Readers share the cached tree;
// a session that changes the hive works on its own copy (edit) and publishes it when it saves.
class HiveSession {
public:
    explicit HiveSession(Hive hive)
        : hive_(hive),
          folder_(stor::platform::detail::rootFolder("registry")),
          path_(folder_ + "/" + hiveFiles[hive] + ".reg"),
          lock_(folder_ + "/" + hiveFiles[hive] + ".lock") {
        if (!lock_.held()) {
            status_ = ERROR_CANTOPEN;
            return;
        }
        struct stat now {};
        std::lock_guard guard(hiveCacheLock);
        CachedHive& cached = hiveCache[hive_];
        if (::stat(path_.c_str(), &now) != 0) {  // a hive nobody wrote yet is empty
            cached.forget();
            shared_ = std::make_shared<const Key>();
            return;
        }
        if (cached.fd >= 0 && cached.path == path_ && sameFile(cached.identity, now)) {
            shared_ = cached.root;
            return;
        }
        cached.forget();
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            shared_ = std::make_shared<const Key>();
            return;
        }
        auto loaded = std::make_shared<Key>();
        struct stat identity {};
        status_ = ::fstat(fd, &identity) == 0 ? parseHive(fd, *loaded) : ERROR_CANTREAD;
        if (status_ != ERROR_SUCCESS) {
            ::close(fd);
            return;
        }
        shared_ = loaded;
        cached.path = path_;
        cached.fd = fd;
        cached.identity = identity;
        cached.root = shared_;
    }

    LSTATUS status() const { return status_; }
    // The tree as read; not to be changed.
    const Key& view() const { return own_ ? *own_ : *shared_; }
    // A private copy of the tree, made on first use, that save() writes.
    Key& edit() {
        if (!own_) own_ = std::make_shared<Key>(*shared_);
        return *own_;
    }

    LSTATUS save() {
        std::string out(kMagic, 8);
        putKey(out, view());
        std::string temp = path_ + ".new";
        FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) return ERROR_CANTWRITE;
        bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
        ok = (std::fflush(f) == 0) && ok;
        ok = (std::fclose(f) == 0) && ok;
        if (!ok || std::rename(temp.c_str(), path_.c_str()) != 0) {
            ::unlink(temp.c_str());
            return ERROR_CANTWRITE;
        }
        // We still hold the lock, so the file is the one just written.
        std::lock_guard guard(hiveCacheLock);
        CachedHive& cached = hiveCache[hive_];
        cached.forget();
        int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat identity {};
        if (fd >= 0 && ::fstat(fd, &identity) == 0 && own_) {
            cached.path = path_;
            cached.fd = fd;
            cached.identity = identity;
            cached.root = own_;
        } else if (fd >= 0) {
            ::close(fd);
        }
        return ERROR_SUCCESS;
    }

private:
    Hive hive_;
    std::string folder_;
    std::string path_;
    FileLock lock_;
    std::shared_ptr<const Key> shared_;
    std::shared_ptr<Key> own_;
    LSTATUS status_ = ERROR_SUCCESS;
};

// ---- handles ----

struct OpenKey : HKEY__ {
    Hive hive = kMachine;
    std::vector<std::string> path;  // components from the hive's root
};

std::mutex openKeysLock;
std::set<HKEY>& openKeys() {  // checked before a handle is taken for an OpenKey
    static auto* keys = new std::set<HKEY>;
    return *keys;
}

// Resolves a key handle (predefined or opened) to its hive and path; false for anything else.
bool resolveHandle(HKEY handle, Hive& hive, std::vector<std::string>& path) {
    path.clear();
    if (handle == HKEY_LOCAL_MACHINE) {
        hive = kMachine;
        return true;
    }
    if (handle == HKEY_CLASSES_ROOT) {
        hive = kMachine;
        path = {"SOFTWARE", "Classes"};
        return true;
    }
    if (handle == HKEY_CURRENT_USER) {
        hive = kUser;
        return true;
    }
    if (handle == HKEY_USERS) {
        hive = kUsers;
        return true;
    }
    std::lock_guard guard(openKeysLock);
    if (!openKeys().count(handle)) return false;
    auto* key = static_cast<OpenKey*>(handle);
    hive = key->hive;
    path = key->path;
    return true;
}

bool isPredefined(HKEY handle) {
    return handle == HKEY_LOCAL_MACHINE || handle == HKEY_CLASSES_ROOT || handle == HKEY_CURRENT_USER ||
           handle == HKEY_USERS;
}

HKEY newHandle(Hive hive, std::vector<std::string> path) {
    auto* key = new OpenKey;
    key->hive = hive;
    key->path = std::move(path);
    std::lock_guard guard(openKeysLock);
    openKeys().insert(key);
    return key;
}

// Appends the components of a subkey text; a leading backslash or an over-long component is refused.
LSTATUS appendSubKey(const char* subKey, std::vector<std::string>& path) {
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    if (*subKey == '\\') return ERROR_BAD_PATHNAME;
    std::string_view text(subKey);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\\', start);
        if (end == std::string_view::npos) end = text.size();
        if (end - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        if (end > start) path.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (path.size() > static_cast<size_t>(kMaxDepth)) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// The key at `path`; the first two components of HKEY_CLASSES_ROOT's path are made in memory when
// missing (they are stored only if the call changes something).
Key* findKey(Key& root, const std::vector<std::string>& path, bool create, bool* created = nullptr) {
    Key* key = &root;
    for (const auto& part : path) {
        std::string name = lower(part);
        auto it = key->subkeys.find(name);
        if (it == key->subkeys.end()) {
            if (!create) return nullptr;
            Key sub;
            sub.name = part;
            it = key->subkeys.emplace(name, std::move(sub)).first;
            if (created) *created = true;
        }
        key = &it->second;
    }
    return key;
}

// How many terminating zeros a string value lacks (REG_SZ and REG_EXPAND_SZ one, REG_MULTI_SZ two).
size_t missingTerminators(const Value& value) {
    const auto& d = value.data;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) return d.empty() || d.back() != 0 ? 1 : 0;
    if (value.type == REG_MULTI_SZ) {
        if (d.empty()) return 2;
        if (d.back() != 0) return 2;
        if (d.size() == 1 || d[d.size() - 2] != 0) return 1;
    }
    return 0;
}

// The size-then-data pattern shared by RegQueryValueExA and RegEnumValueA.
LSTATUS copyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (type) *type = value.type;
    DWORD stored = static_cast<DWORD>(value.data.size());
    DWORD missing = static_cast<DWORD>(missingTerminators(value));
    DWORD needed = stored + missing;
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < stored) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (stored) std::memcpy(data, value.data.data(), stored);
    DWORD room = std::min(missing, *size - stored);  // terminate when the caller left room for it
    std::memset(data + stored, 0, room);
    *size = stored + room;
    return ERROR_SUCCESS;
}

// Opens the hive of a handle and finds its key; `status` says why not. A reading access points into the
// shared tree and must not change it; a writing one (Edit) works on the session's own copy.
struct KeyAccess {
    enum Mode { Read, Edit };
    Hive hive = kMachine;
    std::vector<std::string> path;
    LSTATUS status = ERROR_SUCCESS;
    std::unique_ptr<HiveSession> session;
    Key* key = nullptr;
    bool predefined = false;
    size_t ownLength = 0;  // components of `path` that name the handle's own key

    KeyAccess(HKEY handle, const char* subKey = nullptr, Mode mode = Read) {
        if (!resolveHandle(handle, hive, path)) {
            status = ERROR_INVALID_HANDLE;
            return;
        }
        predefined = isPredefined(handle);
        ownLength = path.size();
        status = appendSubKey(subKey, path);
        if (status != ERROR_SUCCESS) return;
        session = std::make_unique<HiveSession>(hive);
        status = session->status();
        if (status != ERROR_SUCCESS) return;
        std::vector<std::string> own(path.begin(), path.begin() + static_cast<long>(ownLength));
        // The prefix of HKEY_CLASSES_ROOT is made in memory when missing, which takes a copy of the tree.
        Key& shared = const_cast<Key&>(session->view());
        if (predefined && mode == Read && !findKey(shared, own, false)) mode = Edit;
        Key& root = mode == Edit ? session->edit() : shared;
        if (predefined) findKey(root, own, true);
        if (!predefined && !findKey(root, own, false)) {
            status = ERROR_KEY_DELETED;
            return;
        }
        key = findKey(root, path, false);
    }
};

}  // namespace

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyAccess access(hKey, lpSubKey);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_FILE_NOT_FOUND;
    *phkResult = newHandle(access.hive, access.path);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    KeyAccess access(hKey, lpSubKey, KeyAccess::Edit);
    if (access.status != ERROR_SUCCESS) return access.status;
    bool created = false;
    if (!access.key) {
        findKey(access.session->edit(), access.path, true, &created);
        LSTATUS saved = access.session->save();
        if (saved != ERROR_SUCCESS) return saved;
    }
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = newHandle(access.hive, access.path);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    const Value* value = access.key->findValue(lpValueName ? lpValueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    return copyData(*value, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    if ((!lpData && cbData) || (lpValueName && std::strlen(lpValueName) > kMaxValueNameLength))
        return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey, nullptr, KeyAccess::Edit);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    std::string name = lpValueName ? lpValueName : "";
    Value* value = access.key->findValue(name);
    if (!value) {
        access.key->values.push_back(Value{name, 0, {}});
        value = &access.key->values.back();
    }
    value->type = dwType;
    value->data.assign(lpData, lpData + cbData);
    return access.session->save();
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    if (dwIndex >= access.key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = access.key->values[dwIndex];
    if (value.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
    *lpcchValueName = static_cast<DWORD>(value.name.size());
    return copyData(value, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    if (dwIndex >= access.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = access.key->subkeys.begin();
    std::advance(it, dwIndex);
    const std::string& name = it->second.name;
    if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass) {
        if (*lpcchClass < 1) return ERROR_MORE_DATA;
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    const Key& key = *access.key;
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    for (const auto& [lowered, sub] : key.subkeys) maxSub = std::max(maxSub, static_cast<DWORD>(sub.name.size()));
    for (const auto& value : key.values) {
        maxName = std::max(maxName, static_cast<DWORD>(value.name.size()));
        maxData = std::max(maxData, static_cast<DWORD>(value.data.size() + missingTerminators(value)));
    }
    if (lpClass) {
        if (*lpcchClass < 1) return ERROR_MORE_DATA;
        lpClass[0] = 0;
    }
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key.subkeys.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = static_cast<DWORD>(key.values.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    KeyAccess access(hKey, nullptr, KeyAccess::Edit);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    std::string wanted = lower(lpValueName ? lpValueName : "");
    auto& values = access.key->values;
    auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return lower(v.name) == wanted; });
    if (it == values.end()) return ERROR_FILE_NOT_FOUND;
    values.erase(it);
    return access.session->save();
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey, lpSubKey, KeyAccess::Edit);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_FILE_NOT_FOUND;
    bool predefinedItself = access.predefined && access.path.size() == access.ownLength;
    if (access.path.empty() || predefinedItself || !access.key->subkeys.empty()) return ERROR_ACCESS_DENIED;
    std::vector<std::string> parentPath(access.path.begin(), access.path.end() - 1);
    Key* parent = findKey(access.session->edit(), parentPath, false);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    parent->subkeys.erase(lower(access.path.back()));
    return access.session->save();
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (isPredefined(hKey)) return ERROR_SUCCESS;
    {
        std::lock_guard guard(openKeysLock);
        if (!openKeys().erase(hKey)) return ERROR_INVALID_HANDLE;
    }
    delete static_cast<OpenKey*>(hKey);
    return ERROR_SUCCESS;
}

// ---- wide forms ----
//
// Names and string data are stored as UTF-8 (what the narrow forms take), so both forms see one registry.

namespace {

using stor::platform::detail::narrow;
using stor::platform::detail::widen;

bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A null name stays null for the narrow call (the key's default value or "no subkey").
struct NarrowName {
    explicit NarrowName(LPCWSTR name) : present(name != nullptr), text(narrow(name)) {}
    const char* get() const { return present ? text.c_str() : nullptr; }
    bool present;
    std::string text;
};

// RegQueryValueExW's copy: string data converted to UTF-16, then the size-then-data pattern in bytes.
LSTATUS copyDataWide(const Value& value, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (!isStringType(value.type)) return copyData(value, type, data, size);
    if (type) *type = value.type;
    std::u16string text = widen(std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
    size_t wanted = value.type == REG_MULTI_SZ ? 2 : 1;
    size_t present = 0;  // terminating zeros already there, up to the number wanted
    while (present < wanted && present < text.size() && text[text.size() - 1 - present] == 0) ++present;
    DWORD stored = static_cast<DWORD>(text.size() * 2);
    DWORD missing = static_cast<DWORD>((wanted - present) * 2);
    if (value.type == REG_MULTI_SZ && text.empty()) missing = 4;
    DWORD needed = stored + missing;
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < stored) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, text.data(), stored);
    DWORD room = std::min(missing, (*size - stored) & ~1u);
    std::memset(data + stored, 0, room);
    *size = stored + room;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    NarrowName subKey(lpSubKey);
    return RegOpenKeyExA(hKey, subKey.get(), ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR, DWORD dwOptions,
                               REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    NarrowName subKey(lpSubKey);
    return RegCreateKeyExA(hKey, subKey.get(), Reserved, nullptr, dwOptions, samDesired, lpSecurityAttributes,
                           phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    const Value* value = access.key->findValue(lpValueName ? narrow(lpValueName) : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    return copyDataWide(*value, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    NarrowName name(lpValueName);
    if (!isStringType(dwType) || !lpData) return RegSetValueExA(hKey, name.get(), Reserved, dwType, lpData, cbData);
    std::u16string text(cbData / 2, u'\0');
    std::memcpy(text.data(), lpData, text.size() * 2);  // an odd last byte is not part of any character
    std::string utf8 = narrow(std::u16string_view(text));
    return RegSetValueExA(hKey, name.get(), Reserved, dwType, reinterpret_cast<const BYTE*>(utf8.data()),
                          static_cast<DWORD>(utf8.size()));
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    NarrowName name(lpValueName);
    return RegDeleteValueA(hKey, name.get());
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    NarrowName subKey(lpSubKey);
    return RegDeleteKeyA(hKey, subKey.get());
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyAccess access(hKey);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_KEY_DELETED;
    if (dwIndex >= access.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = access.key->subkeys.begin();
    std::advance(it, dwIndex);
    std::u16string name = widen(it->second.name);
    if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), lpName);
    lpName[name.size()] = 0;
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass) {
        if (*lpcchClass < 1) return ERROR_MORE_DATA;
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    NarrowName subKey(lpSubKey);
    KeyAccess access(hKey, subKey.get(), KeyAccess::Edit);
    if (access.status != ERROR_SUCCESS) return access.status;
    if (!access.key) return ERROR_FILE_NOT_FOUND;
    if (access.path.size() == access.ownLength) {
        // No subkey named: the key stays, everything in it goes.
        access.key->subkeys.clear();
        access.key->values.clear();
        return access.session->save();
    }
    std::vector<std::string> parentPath(access.path.begin(), access.path.end() - 1);
    Key* parent = findKey(access.session->edit(), parentPath, false);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    parent->subkeys.erase(lower(access.path.back()));
    return access.session->save();
}

namespace stor::platform::detail {

bool registrySubKeyNames(HKEY hKey, const char* subKey, std::vector<std::string>& names) {
    names.clear();
    KeyAccess access(hKey, subKey);
    if (access.status != ERROR_SUCCESS || !access.key) return false;
    names.reserve(access.key->subkeys.size());
    for (const auto& [lowered, sub] : access.key->subkeys) names.push_back(sub.name);
    return true;
}

}  // namespace stor::platform::detail
