// The wide registry calls: the same hives as the narrow ones, string data in UTF-16, and the removal of a
// registration's keys (a key with subkeys is refused; a tree is removed whole).
#include <string>

#include "platform/tests/test_support.h"
#include "platform/win32.h"

using platform_test::FreshRoot;

namespace {

// Checks that the UTF-16 registry calls work on the same data as the narrow ones. Values written
// in one form are read in the other, with sizes in bytes following the encoding of the form that
// reads. Other tests cover missing terminators and the removal of whole key trees, going from
// creation to refusal, deletion and a look at what remains. The helpers keep this short: create
// hands an open handle to the test, setText stores a terminated string, and exists leaves no
// handle open.
class RegistryWide : public FreshRoot {
protected:
    HKEY create(HKEY base, const WCHAR* path) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyExW(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                  &disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // The size is in bytes and includes the terminator that c_str supplies: the 8 characters of
    // "VykHwPrv" give (8 + 1) * 2 = 18. A null name sets the key's default value.
    static LSTATUS setText(HKEY key, const WCHAR* name, const std::u16string& text, DWORD type = REG_SZ) {
        return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * 2));
    }
    // A failed open of whatever kind counts as absent, so a false result does not by itself prove
    // that the key was not found.
    static bool exists(HKEY base, const WCHAR* path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(base, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
};

TEST_F(RegistryWide, WideAndNarrowFormsShareOneRegistry) {
    HKEY app = create(HKEY_CLASSES_ROOT, u"AppID\\{4F0C8A3E-1B2D-4E6F-9A7B-8C9D0E1F2A3B}");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(setText(app, nullptr, u"VykHwPrv"), ERROR_SUCCESS);
    // The last character lies outside ASCII, so it shows the conversion: one UTF-16 unit here, the
    // two bytes C3 A9 in the narrow read below.
    EXPECT_EQ(setText(app, u"LocalService", u"VykHwPrv \u00e9"), ERROR_SUCCESS);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(app, u"Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(app);

    // The narrow form sees UTF-8 under the same name, through HKEY_LOCAL_MACHINE's classes.
    HKEY narrowKey = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Classes\\appid\\{4F0C8A3E-1B2D-4E6F-9A7B-8C9D0E1F2A3B}", 0, KEY_READ,
                            &narrowKey),
              ERROR_SUCCESS);
    char text[64];
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegQueryValueExA(narrowKey, "LocalService", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "VykHwPrv \xC3\xA9");
    // Written as 3 narrow bytes and read back below as 6 wide ones, which tests the conversion in
    // the other direction.
    EXPECT_EQ(RegSetValueExA(narrowKey, "Narrow", 0, REG_SZ, reinterpret_cast<const BYTE*>("ab"), 3), ERROR_SUCCESS);
    RegCloseKey(narrowKey);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID\\{4F0C8A3E-1B2D-4E6F-9A7B-8C9D0E1F2A3B}", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR wide[32];
    // The rows cover the default value, a name in different case, and a value that the narrow form
    // wrote.
    struct Case {
        const WCHAR* name;
        std::u16string expected;
    } cases[] = {{nullptr, u"VykHwPrv"}, {u"localservice", u"VykHwPrv \u00e9"}, {u"Narrow", u"ab"}};
    for (const auto& c : cases) {
        DWORD bytes = 0;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
        // The reported size counts bytes of UTF-16 with the terminator: 18, 22 and 6 for the three
        // rows.
        EXPECT_EQ(bytes, (c.expected.size() + 1) * 2);
        bytes = sizeof wide;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(wide), &bytes), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(wide), c.expected);
    }
    DWORD bytes = 4;  // too small for "VykHwPrv": the size needed comes back
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(wide), &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 18u);
    DWORD flag = 0;
    bytes = sizeof flag;
    // Conversion applies to text alone; the number keeps its 4 bytes and its value.
    EXPECT_EQ(RegQueryValueExW(key, u"Flag", nullptr, &type, reinterpret_cast<BYTE*>(&flag), &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(RegDeleteValueW(key, u"LocalService"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"LocalService"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"LocalService", nullptr, &type, nullptr, &bytes), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryWide, AStringStoredWithoutTerminatorIsTerminatedWhenThereIsRoom) {
    HKEY key = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
    // Six bytes are three UTF-16 units, so the string is stored without a terminator. The size
    // query below adds 2 and reports 8.
    ASSERT_EQ(RegSetValueExW(key, u"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6), ERROR_SUCCESS);
    // Eight bytes hold "a", null, "b", null; the null that closes the list is left out.
    ASSERT_EQ(RegSetValueExW(key, u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(u"a\0b\0"), 8),
              ERROR_SUCCESS);
    DWORD type = 0, bytes = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Bare", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 8u);
    // The filler shows whether a read writes beyond the size it was given. With 6 bytes of room
    // the text fills three units and the fourth must still be '#'.
    WCHAR out[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    bytes = 6;  // room for the text only
    EXPECT_EQ(RegQueryValueExW(key, u"Bare", nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(out[3], u'#');
    bytes = sizeof out;
    EXPECT_EQ(RegQueryValueExW(key, u"Multi", nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 10u);  // "a\0b\0" and the list's second terminator
    // Both strings are built with an explicit length, since the nulls inside the list would
    // otherwise end them early.
    EXPECT_EQ(std::u16string(out, 5), std::u16string(u"a\0b\0\0", 5));
    RegCloseKey(key);
}

TEST_F(RegistryWide, RegistrationKeysAreRemovedAsTrees) {
    // One call makes the missing keys along the path, so the class key exists as the parent of
    // LocalServer32 without being created separately.
    HKEY clsid = create(HKEY_CLASSES_ROOT, u"CLSID\\{5E1D2C3B-4A59-4867-8F9E-0A1B2C3D4E5F}\\LocalServer32");
    setText(clsid, nullptr, u"C:\\Program Files\\vykhwprv.exe");
    RegCloseKey(clsid);
    RegCloseKey(create(HKEY_CLASSES_ROOT, u"CLSID\\{5E1D2C3B-4A59-4867-8F9E-0A1B2C3D4E5F}\\ProgID"));
    // A neighbour under CLSID, there to show that removing one tree leaves the others alone.
    RegCloseKey(create(HKEY_CLASSES_ROOT, u"CLSID\\{0F0F0F0F-0000-0000-0000-000000000000}"));

    // A key with subkeys is refused, as Windows does; its subtree has to go first.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{5E1D2C3B-4A59-4867-8F9E-0A1B2C3D4E5F}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{5E1D2C3B-4A59-4867-8F9E-0A1B2C3D4E5F}"), ERROR_SUCCESS);
    EXPECT_FALSE(exists(HKEY_CLASSES_ROOT, u"CLSID\\{5E1D2C3B-4A59-4867-8F9E-0A1B2C3D4E5F}"));
    EXPECT_TRUE(exists(HKEY_CLASSES_ROOT, u"CLSID\\{0F0F0F0F-0000-0000-0000-000000000000}"));  // CLSID stays
    // Removing the tree a second time reports that it is not found, so a caller that repeats the
    // removal has to expect this status.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{5E1D2C3B-4A59-4867-8F9E-0A1B2C3D4E5F}"), ERROR_FILE_NOT_FOUND);

    // Enumeration in UTF-16, then a key emptied in place.
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &parent), ERROR_SUCCESS);
    WCHAR name[64];
    // The length counts UTF-16 units, not bytes, unlike the value sizes above. It enters as the
    // capacity with the terminator and returns without it, here 38 for the braces and the 36
    // characters between them.
    DWORD length = 64;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"{0F0F0F0F-0000-0000-0000-000000000000}");
    EXPECT_EQ(length, 38u);
    length = 38;  // no room for the terminator
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 64;
    // The neighbour is the one key left, so index 1 is already past the end.
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    setText(parent, u"Stray", u"x");
    // With a null path the call empties the key behind the handle, both subkeys and values, but
    // keeps the key itself. The handle stays usable for the checks that follow.
    EXPECT_EQ(RegDeleteTreeW(parent, nullptr), ERROR_SUCCESS);
    length = 64;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    DWORD bytes = 0;
    EXPECT_EQ(RegQueryValueExW(parent, u"Stray", nullptr, nullptr, nullptr, &bytes), ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);
    EXPECT_TRUE(exists(HKEY_CLASSES_ROOT, u"CLSID"));
    // The refusal seen earlier came from the subkeys; with those gone, the plain deletion
    // succeeds.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_SUCCESS);  // empty now
}

}  // namespace
