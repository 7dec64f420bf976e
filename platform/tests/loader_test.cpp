// The loader: built-in Windows libraries, our own shared libraries by their Windows names, entry points,
// and libraries that are missing.
#include <fstream>
#include <sstream>

#include "platform/tests/test_support.h"
#include "platform/win32.h"

using platform_test::FreshRoot;

namespace {

// Function addresses compared as plain addresses.
template <class F>
const void* address(F* function) {
    // Brings a typed function and the generic pointer from GetProcAddress to one type, so that the
    // two can be compared.
    return reinterpret_cast<const void*>(function);
}

// Points the loader at the folder of the test library and has that library log its entry-point
// calls to a file under the test's root. Tests compare events() with the whole history expected so
// far.
class LoaderTest : public FreshRoot {
protected:
    // The root comes first because the log's path is built from it. The variables must be set
    // before a test loads the library, whose entry point looks the log up in the environment when
    // it runs.
    void SetUp() override {
        FreshRoot::SetUp();
        ::setenv("STOR_DLL_PATH", STOR_PLATFORM_TEST_DLL_DIR, 1);
        log_ = root_ + "/dll.log";
        ::setenv("STOR_TEST_DLL_LOG", log_.c_str(), 1);
    }
    // The environment belongs to the process, so a variable left set would reach later tests. This
    // includes STOR_MISSING_DLLS, which is set by a single test and would hide libraries from the
    // others.
    void TearDown() override {
        ::unsetenv("STOR_DLL_PATH");
        ::unsetenv("STOR_TEST_DLL_LOG");
        ::unsetenv("STOR_MISSING_DLLS");
        FreshRoot::TearDown();
    }
    // Reads the log from its start each time, so the text grows over a test and isn't used up by
    // reading. No log yet gives an empty string.
    std::string events() {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string log_;
};

// Case, a missing extension and a full system path must all lead to the same built-in library, and
// its functions must be the very ones this program is linked with.
TEST_F(LoaderTest, BuiltInLibrariesAnswerOurOwnFunctions) {
    for (const char* name : {"setupapi.dll", "SETUPAPI.DLL", "setupapi", "C:\\WINDOWS\\system32\\setupapi.dll"}) {
        SCOPED_TRACE(name);
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(address(GetProcAddress(module, "SetupDiGetClassDevsA")), address(&SetupDiGetClassDevsA));
        EXPECT_EQ(GetProcAddress(module, "SetupDiNothing"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_TRUE(FreeLibrary(module));
    }
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    EXPECT_EQ(address(GetProcAddress(kernel, "Sleep")), address(&Sleep));
    EXPECT_EQ(address(GetProcAddress(LoadLibraryA("advapi32.dll"), "RegCloseKey")), address(&RegCloseKey));
}

// The hidden column is a list split at semicolons and matched without regard to case:
// "foo.dll;StorPlatformTestDll.dll" hides storplatformtestdll.dll. The second row names a library
// that can be loaded by its bare name, but in a folder where it isn't.
TEST_F(LoaderTest, MissingLibrariesFailWithModNotFound) {
    const struct {
        const char* name;
        const char* hidden;
        DWORD error;
    } cases[] = {
        {"nosuchlibrary.dll", nullptr, ERROR_MOD_NOT_FOUND},
        {"C:\\nowhere\\storplatformtestdll.dll", nullptr, ERROR_MOD_NOT_FOUND},
        {"setupapi.dll", "setupapi.dll", ERROR_MOD_NOT_FOUND},
        {"storplatformtestdll.dll", "foo.dll;StorPlatformTestDll.dll", ERROR_MOD_NOT_FOUND},
        {"", nullptr, ERROR_INVALID_PARAMETER},
        {nullptr, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        // Set or cleared for each row, so that one row's list doesn't hide libraries from the
        // next.
        if (c.hidden) ::setenv("STOR_MISSING_DLLS", c.hidden, 1);
        else ::unsetenv("STOR_MISSING_DLLS");
        EXPECT_EQ(LoadLibraryA(c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A made-up value that no load returned, so both calls must reject the handle before using it.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x4242)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x4242), "x"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Follows the reference count: two loads make 2, the first free leaves 1 without a detach, the
// second reaches 0 and detaches. The log is checked after each step to catch an entry point that
// runs too early or twice.
TEST_F(LoaderTest, ALibraryRunsItsEntryPointOnLoadAndOnLastFree) {
    HMODULE first = LoadLibraryA("StorPlatformTestDll.dll");
    ASSERT_NE(first, nullptr) << GetLastError();
    // The 1 says that the entry point got an instance that isn't null.
    EXPECT_EQ(events(), "attach 1\n");
    HMODULE second = LoadLibraryA("storplatformtestdll");
    EXPECT_EQ(second, first);  // one module, counted twice
    // The step through void (*)() keeps compilers from warning about a cast between unlike
    // function types.
    auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(first, "storTestAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(first, "storNothing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(events(), "attach 1\n");
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(events(), "attach 1\ndetach 1\n");
    // The last free removed the module, so its old handle must be refused and no second detach
    // logged.
    EXPECT_FALSE(FreeLibrary(first));

    HMODULE again = LoadLibraryA("StorPlatformTestDll.dll");  // loaded afresh: attached again
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_EQ(events(), "attach 1\ndetach 1\nattach 1\ndetach 1\n");
}

// A library still loaded when its program ends gets its detach while the platform is whole, as on Windows;
// a detach run after the platform's own state is torn down reads freed memory (the sanitizers end the
// program with an error) or hangs.
TEST_F(LoaderTest, ALibraryLeftLoadedIsDetachedAtExitWhileThePlatformIsWhole) {
    ::setenv("STOR_TEST_DLL_MACHINE_LOG", "C:\\Windows\\Temp\\testdll", 1);
    int status = -1;
    {
        // The library is loaded in a helper process, since its exit is what is tested. The
        // variable is set before the helper starts so that the helper inherits it, and the scope
        // ends the helper before it is unset.
        platform_test::Helper helper;
        EXPECT_EQ(helper.run("load StorPlatformTestDll.dll"), "ok");
        status = helper.finish();
    }
    ::unsetenv("STOR_TEST_DLL_MACHINE_LOG");
    // A helper ended by a signal or with an error code fails here; a bad detach at exit would show
    // that way.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // The Windows prefix with ".attach" added lands under the root in lower case. That ".detach"
    // exists too shows that the platform could still open files during the exit.
    EXPECT_EQ(read(root_ + "/c/windows/temp/testdll.attach"), "attach");
    EXPECT_EQ(read(root_ + "/c/windows/temp/testdll.detach"), "detach");
    EXPECT_EQ(events(), "attach 1\ndetach 1\n");
}

// A process that loads and frees a library again and again adds nothing to its exit: one exit handler
// serves the process, and it detaches a library still loaded at the end, also one loaded after all those.
TEST_F(LoaderTest, LoadingAndFreeingALibraryAgainAndAgainAddsNoExitHandler) {
    int status = -1;
    {
        platform_test::Helper helper;
        // The first load sets the platform up (its exit handler among it).
        EXPECT_EQ(helper.run("load-free StorPlatformTestDll.dll 1").rfind("failed", 0), std::string::npos);
        // The answer of the 40 further rounds must be exactly 0, while the first round merely must
        // not report a failure.
        EXPECT_EQ(helper.run("load-free StorPlatformTestDll.dll 40"), "0");
        EXPECT_EQ(helper.run("load StorPlatformTestDll.dll"), "ok");
        status = helper.finish();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::string expected;
    // 1 round, then 40, then the library left loaded and detached at exit: 42 pairs. A second exit
    // handler that detached again would add lines.
    for (int i = 0; i < 42; ++i) expected += "attach 1\ndetach 1\n";
    EXPECT_EQ(events(), expected);
}

// FreeLibraryAndExitThread doesn't return, so there is no return statement; the 7 becomes the
// thread's exit code.
DWORD WINAPI releaseAndEnd(LPVOID module) { FreeLibraryAndExitThread(static_cast<HMODULE>(module), 7); }

// A thread takes over the last reference to a library and drops it as it ends. The count goes from
// 1 to 2 with the second handle, back to 1 with the free here, and to 0 in the thread.
TEST_F(LoaderTest, AThreadCanHoldALibraryAndReleaseItAsItEnds) {
    HMODULE loaded = LoadLibraryA("StorPlatformTestDll.dll");
    ASSERT_NE(loaded, nullptr) << GetLastError();
    // With the FROM_ADDRESS flag the name parameter carries an address inside the module, hence
    // the cast to a string type.
    const auto inLibrary = reinterpret_cast<LPCSTR>(GetProcAddress(loaded, "storTestAnswer"));
    HMODULE peeked = nullptr;
    // This call leaves the count alone, so `peeked` must not be freed; freeing it would take away
    // the reference behind `loaded`.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   inLibrary, &peeked));
    EXPECT_EQ(peeked, loaded);
    HMODULE held = nullptr;
    // Without the UNCHANGED_REFCOUNT flag the call adds a reference, which is owed one
    // FreeLibrary.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, inLibrary, &held));
    EXPECT_EQ(held, loaded);
    EXPECT_TRUE(FreeLibrary(loaded));
    EXPECT_EQ(events(), "attach 1\n") << "the second reference keeps it";

    // The reference in `held` passes to the thread here, so this test must not free it as well.
    HANDLE thread = CreateThread(nullptr, 0, releaseAndEnd, held, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(events(), "attach 1\ndetach 1\n") << "released by the thread as it ended";

    // In order: a lookup by name, which isn't supported; an address in the test program, which is
    // no loaded library; and no place for the result.
    const struct {
        DWORD flags;
        const void* address;
        bool out;
        DWORD error;
    } failures[] = {
        {0, inLibrary, true, ERROR_NOT_SUPPORTED},
        {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const void*>(&releaseAndEnd), true, ERROR_MOD_NOT_FOUND},
        {GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const void*>(&SetupDiGetClassDevsA), false,
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& f : failures) {
        // Starts out as something other than null, so the check below proves that the failed call
        // cleared it.
        HMODULE module = reinterpret_cast<HMODULE>(0x1);
        EXPECT_FALSE(GetModuleHandleExA(f.flags, static_cast<LPCSTR>(f.address), f.out ? &module : nullptr));
        EXPECT_EQ(GetLastError(), f.error);
        if (f.out) {
            EXPECT_EQ(module, nullptr);
        }
    }
}

}  // namespace
