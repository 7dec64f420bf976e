// The registry: keys, typed values, the size-then-data pattern, enumeration, deletion, and sharing between
// processes.
#include <fstream>
#include <string>
#include <thread>

#include "platform/machine_root.h"
#include "platform/tests/test_support.h"
#include "platform/win32.h"

using platform_test::FreshRoot;
using platform_test::Helper;

namespace {

// Exercises the narrow registry calls through the public API and compares statuses, sizes and
// bytes with fixed expectations. A test usually makes its keys with create, stores values with
// set, and then reads back with the raw query and enumeration calls, so that in-out sizes and
// error codes stay visible. Handles returned by create belong to the test, which closes them
// itself. The later tests go below and beside the API: one rewrites the hive file under root_ and
// expects the damage to be noticed, and the last one lets helper processes and a thread work on
// the same key.
class RegistryTest : public FreshRoot {
protected:
    // The check is an EXPECT because gtest's fatal assertions need a function returning void.
    // After a failure the test therefore runs on with whatever handle the call left, null to begin
    // with. Pass disposition to learn whether the key was new or already there.
    HKEY create(HKEY base, const char* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                  disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // Returns the status unchecked, so a test can expect a failure such as ERROR_KEY_DELETED. The
    // size is in bytes and goes through as given, which lets a caller leave a string's terminator
    // out on purpose.
    static LSTATUS set(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
        return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    }
};

TEST_F(RegistryTest, KeysAreCreatedOpenedAndFoundWithoutRegardToCase) {
    DWORD disposition = 0;
    HKEY key = create(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT 2", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The same path in lower case must reach the key made above, so the disposition changes from
    // created to opened.
    key = create(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\scsi\\scsi port 2", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    HKEY opened = nullptr;
    // A trailing backslash is tolerated and an empty or null path opens the base key itself, but a
    // leading backslash is a bad path. The last row uses a handle value that no call returned.
    const struct {
        HKEY base;
        const char* path;
        LSTATUS status;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT 2", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SCSI\\SCSI PORT 3", ERROR_FILE_NOT_FOUND},
        {HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "", ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, nullptr, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "\\HARDWARE", ERROR_BAD_PATHNAME},
        {HKEY_CURRENT_USER, "HARDWARE", ERROR_FILE_NOT_FOUND},  // another hive
        {reinterpret_cast<HKEY>(0x1234), "HARDWARE", ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        EXPECT_EQ(RegOpenKeyExA(c.base, c.path, 0, KEY_READ, &opened), c.status);
        // The variable is shared by all rows, so after a success it still holds a closed handle. A
        // failing open has to reset it to null, which the else branch checks.
        if (c.status == ERROR_SUCCESS) EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
        else EXPECT_EQ(opened, nullptr);
    }
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // Creation is stricter than opening: a null path, accepted by RegOpenKeyExA above, is refused
    // here.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds although it was not opened first, unlike the made-up
    // handle above.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, QueryGivesTheSizeThenTheDataAndTerminatesStrings) {
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test");
    DWORD number = 0x11223344;
    // Seven bytes are the six letters and one terminator; the literal's own extra null is not
    // counted.
    ASSERT_EQ(set(key, "Driver", REG_SZ, "tarnmp\0", 7), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "Bare", REG_SZ, "abc", 3), ERROR_SUCCESS);  // stored without its terminator
    ASSERT_EQ(set(key, "Expand", REG_EXPAND_SZ, "%X%", 3), ERROR_SUCCESS);
    // Three bytes hold "a", its null and "b". Both the null that ends "b" and the one that ends
    // the list are missing, so reading back gives 5 bytes.
    ASSERT_EQ(set(key, "List", REG_MULTI_SZ, "a\0b", 3), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "Number", REG_DWORD, &number, 4), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "Blob", REG_BINARY, "\x01\x02", 2), ERROR_SUCCESS);
    // A null name stores the key's default value, which the table below reads under the empty
    // name.
    ASSERT_EQ(set(key, nullptr, REG_SZ, "default", 8), ERROR_SUCCESS);

    // String types gain the nulls they lack, so "Bare" grows from 3 bytes to 4, while a string
    // stored with its null stays as it was. Numbers and binary data come back unchanged;
    // 0x11223344 appears as 44 33 22 11 because it is stored little-endian. The "driver" row shows
    // that value names ignore case too.
    const struct {
        const char* name;
        DWORD type;
        std::string bytes;  // what a caller sized by the first query reads back
    } cases[] = {
        {"Driver", REG_SZ, std::string("tarnmp\0", 7)},
        {"driver", REG_SZ, std::string("tarnmp\0", 7)},
        {"Bare", REG_SZ, std::string("abc\0", 4)},
        {"Expand", REG_EXPAND_SZ, std::string("%X%\0", 4)},
        {"List", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"Number", REG_DWORD, std::string("\x44\x33\x22\x11", 4)},
        {"Blob", REG_BINARY, std::string("\x01\x02", 2)},
        {"", REG_SZ, std::string("default\0", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD type = 0, size = 0;
        // With a null data pointer the call succeeds and reports type and size alone. That size
        // already includes the nulls to be added.
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.bytes.size());
        // The filler byte makes a position that the second query fails to write show up in the
        // comparison.
        std::string data(size, '\xEE');
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(data, c.bytes);
    }

    // Too small: 234 with the size needed.
    char small[3];
    // The size goes in as the capacity and comes out as the size needed, so it has to be set again
    // before another buffer is used.
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 7u);
    // Exactly the stored size of an unterminated string: the bytes, without a terminator.
    char exact[3];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExA(key, "Bare", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(exact, 3), "abc");

    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused, since the call could not know its capacity.
    EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, nullptr, reinterpret_cast<BYTE*>(small), nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Driver", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    // Null data is refused when the size claims that there are 4 bytes to read.
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);

    // Setting again replaces type and data.
    ASSERT_EQ(set(key, "Driver", REG_DWORD, &number, 4), ERROR_SUCCESS);
    DWORD type = 0, value = 0;
    size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, number);
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationWalksValuesAndKeysThenSaysNoMoreItems) {
    HKEY key = create(HKEY_LOCAL_MACHINE, "SYSTEM\\Enum");
    set(key, "Second", REG_SZ, "2", 2);
    set(key, "First", REG_DWORD, "\1\0\0\0", 4);
    // Created out of order and in mixed case, so the enumeration below can tell a sorted,
    // case-blind order from creation order.
    for (const char* sub : {"beta", "Alpha", "gamma"}) RegCloseKey(create(key, sub));

    std::vector<std::string> names;
    // The loop has no bound of its own and ends on ERROR_NO_MORE_ITEMS. Another failure leaves the
    // test through the ASSERT, so it cannot spin.
    for (DWORD i = 0;; ++i) {
        char name[32];
        // These are reset in each round because length is in-out: it enters as the buffer's
        // capacity and returns as the name's length without the terminator. Reusing the returned
        // value would shrink the capacity for the next name.
        DWORD length = sizeof name, type = 0, size = 0;
        LSTATUS status = RegEnumValueA(key, i, name, &length, nullptr, &type, nullptr, &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(length, std::strlen(name));
        // Packs an entry into one string for the comparison: "Second" with type REG_SZ (1) and 2
        // bytes becomes "Second:1:2".
        names.push_back(name + std::string(":") + std::to_string(type) + ":" + std::to_string(size));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Second:1:2", "First:4:4"}));  // the order they were set

    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        char name[32];
        DWORD length = sizeof name;
        LSTATUS status = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        keys.push_back(name);
    }
    // Subkeys come back sorted without regard to case, whereas the values above keep the order in
    // which they were set.
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    char tiny[4];
    DWORD length = sizeof tiny;  // "Second" needs 7
    EXPECT_EQ(RegEnumValueA(key, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = sizeof tiny;  // "Alpha" needs 6
    EXPECT_EQ(RegEnumKeyExA(key, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    char name[32];
    BYTE data[1];
    // The name has room here but the data does not: "2" with its terminator takes 2 bytes and the
    // buffer has 1. The call fails and still reports the 2 bytes needed.
    DWORD dataSize = sizeof data;
    length = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, data, &dataSize), ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 2u);
    EXPECT_EQ(RegEnumValueA(key, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);

    // The longest names are counted without terminators: 5 for "Alpha" and "gamma", 6 for
    // "Second". The largest value is the 4-byte number in "First".
    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxValueName,
                               &maxValue, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSubKey, 5u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 6u);
    EXPECT_EQ(maxValue, 4u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeletionFollowsWindowsRules) {
    HKEY parent = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor");
    HKEY child = create(parent, "Child");
    set(child, "v", REG_DWORD, "\0\0\0\0", 4);

    EXPECT_EQ(RegDeleteValueA(child, "v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(child, "v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor"), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteKeyA(parent, "Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(parent, nullptr), ERROR_INVALID_PARAMETER);
    // An empty path names the hive's root, which may not be deleted.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    // Deletion ignores case as well. The handle in child stays open on purpose, because the next
    // checks use it after its key is gone.
    EXPECT_EQ(RegDeleteKeyA(parent, "child"), ERROR_SUCCESS);

    // A handle to a deleted key answers ERROR_KEY_DELETED.
    EXPECT_EQ(set(child, "w", REG_DWORD, "\0\0\0\0", 4), ERROR_KEY_DELETED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(child, "w", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(parent, "Child", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);
    RegCloseKey(parent);
}

// A key written through HKEY_CLASSES_ROOT must be found under SOFTWARE\Classes of
// HKEY_LOCAL_MACHINE, so the two are views of one place and not separate hives.
TEST_F(RegistryTest, ClassesRootIsTheMachineClassesKey) {
    HKEY key = create(HKEY_CLASSES_ROOT, "CLSID\\{1}");
    set(key, "", REG_SZ, "server", 7);
    RegCloseKey(key);
    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID\\{1}", 0, KEY_READ, &opened), ERROR_SUCCESS);
    RegCloseKey(opened);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Nothing", 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    // The classes root is refused like a hive's root, although it is a subkey of the machine hive.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, ADamagedHiveFileIsReportedNotTrusted) {
    // Creating a key first puts a well-formed hive file on disk, from which the damaged versions
    // are made.
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\X");
    RegCloseKey(key);
    std::string file = root_ + "/registry/hklm.reg";
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 12u);
    // Three kinds of damage, each made from the intact bytes: the last 3 bytes cut off, the
    // content replaced by a short text, and the four bytes at offset 12 overwritten while the
    // length stays the same.
    for (auto cut : {bytes.substr(0, bytes.size() - 3), std::string("garbage"),
                     bytes.substr(0, 12) + std::string("\xff\xff\xff\x7f", 4) + bytes.substr(16)}) {
        // The temporary stream is closed at the end of this statement, so the damaged content is
        // in the file before the open below.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;
        HKEY opened = nullptr;
        // The same path was created successfully a moment ago, so the open has to judge the file
        // as it now stands, not an earlier state of it.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, KEY_READ, &opened), ERROR_BADDB);
    }
}

TEST_F(RegistryTest, ProcessesShareValuesAndConcurrentWritersLoseNothing) {
    Helper writer;
    // The helper answers with a status first, so "0" means success; a read adds the text after it,
    // as in "0 from-test" below.
    EXPECT_EQ(writer.run("reg-set SOFTWARE\\Shared Name from-helper"), "0");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    char text[32] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "from-helper");
    RegCloseKey(key);
    key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    set(key, "Back", REG_SZ, "from-test", 10);
    EXPECT_EQ(writer.run("reg-get SOFTWARE\\Shared Back"), "0 from-test");

    // Two processes and a thread of this one add values to one key at the same time.
    Helper other;
    // The commands are sent without waiting and the answers are collected after the thread has
    // started, so that the three writers can overlap. Using run here would make them take turns.
    writer.send("reg-add SOFTWARE\\Shared a 60");
    other.send("reg-add SOFTWARE\\Shared b 60");
    // The "c" prefix keeps these names apart from those of the helpers, so no writer replaces
    // another's value. The statuses of set are not checked here; a lost write shows in the final
    // count.
    std::thread mine([&] {
        for (int i = 0; i < 60; ++i) {
            std::string name = "c" + std::to_string(i);
            set(key, name.c_str(), REG_DWORD, &i, 4);
        }
    });
    EXPECT_EQ(writer.answer(), "ok");
    EXPECT_EQ(other.answer(), "ok");
    // The thread borrows key by reference, so it must be joined before the values are counted and
    // the handle is closed.
    mine.join();
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // "Name" and "Back" from the first half plus 60 values from each of three writers make 182.
    EXPECT_EQ(values, 2u + 3 * 60);
    RegCloseKey(key);
}

}  // namespace
