// vykhwprv started alone as a real process of its own (CreateProcessA on the built program, no Virtual Disk
// Service anywhere): the start-up failures that need none, with the exit code read whole through
// GetExitCodeProcess, since the program's codes are HRESULTs and registry errors.
#include "vds/vykhwprv/tests/ServerFixture.h"

namespace {

using namespace vykhwprv_test;

struct Ended {
    DWORD code = STILL_ACTIVE;
    std::string output;
    std::string errors;
};

std::string readAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

void createKey(const std::string& path, const char* name = nullptr, const std::string& text = "") {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (name) {
        EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>(text.size() + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

class StandaloneTest : public stor_test::FreshRoot {
protected:
    void SetUp() override {
        FreshRoot::SetUp();
        ::unsetenv("STOR_DLL_PATH");  // storkyx is nowhere the program looks: not beside it, not on a path
        ::unsetenv("STANDIN_MISSING");
    }

    // Runs the program alone to its end with `arguments`.
    Ended run(const std::string& arguments) {
        Ended ended;
        HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        EXPECT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
        EXPECT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        std::string commandLine = "\"" + std::string(VYKHWPRV_PROGRAM) + "\" " + arguments;
        PROCESS_INFORMATION process{};
        BOOL started = CreateProcessA(VYKHWPRV_PROGRAM, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
        EXPECT_TRUE(started) << GetLastError();
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (started) {
            // Read to the end first: the program never waits on us, and its output ends when it does.
            ended.output = readAll(outRead);
            ended.errors = readAll(errRead);
            EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
            EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &ended.code));
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        CloseHandle(outRead);
        CloseHandle(errRead);
        return ended;
    }
};

std::string programPath() { return std::filesystem::canonical(VYKHWPRV_PROGRAM).string(); }

struct StartCase {
    const char* name;
    void (*prepare)();  // the registry the program finds
    const char* arguments;
    DWORD code;
    const char* output;
    const char* errors;  // a text the standard error holds; "" for none at all
};

void nothing() {}
void appIdFolderOnly() { createKey("AppID"); }
void appIdKey() { createKey(kAppIdKey); }
void appIdAsService() { createKey(kAppIdKey, "LocalService", "VykHwPrv"); }
// The Virtual Disk Service's loader class is known, but its server cannot be started.
void loaderClassOnly() {
    createKey("CLSID\\" + guidText(CLSID_VdsLoader) + "\\LocalServer32", "", "C:\\WINDOWS\\System32\\vds.exe");
}

class StartTest : public StandaloneTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, EndsWithItsWholeCode) {
    const StartCase& start = GetParam();
    start.prepare();
    Ended ended = run(start.arguments);
    EXPECT_EQ(ended.code, start.code) << std::hex << ended.code;
    EXPECT_EQ(ended.output, start.output);
    if (*start.errors) {
        EXPECT_NE(ended.errors.find(start.errors), std::string::npos) << ended.errors;
    } else {
        EXPECT_EQ(ended.errors, "");
    }
    // Nothing got as far as setting up COM security, nor logged to the event log.
    EXPECT_TRUE(stor::platform::readComSecurity().empty());
    EXPECT_TRUE(stor::platform::readEventLog().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartTest,
    ::testing::Values(
        // The AppID keys missing: the registry's error, nothing run.
        StartCase{"NoAppIdKey", nothing, "", ERROR_FILE_NOT_FOUND, "", ""},
        StartCase{"NoAppIdKeyEmbedding", nothing, "-Embedding", ERROR_FILE_NOT_FOUND, "", ""},
        StartCase{"NoProviderAppIdKey", appIdFolderOnly, "", ERROR_FILE_NOT_FOUND, "", ""},
        // storkyx missing: said on the console, a normal end.
        StartCase{"StorKyxMissing", appIdKey, "-Embedding", 0, "Failed to load storkyx.dll\n", ""},
        // Registered as a service but started from a console: no dispatcher, so a server on the console.
        StartCase{"ServiceFromAConsole", appIdAsService, "", 0, "Failed to load storkyx.dll\n", ""},
        // Registration with no Virtual Disk Service: its HRESULT, whole.
        StartCase{"RegServerWithoutTheService", nothing, "-RegServer", static_cast<DWORD>(REGDB_E_CLASSNOTREG), "",
                  ""},
        StartCase{"RegServerWithAnUnstartableService", loaderClassOnly, "/regserver",
                  static_cast<DWORD>(CO_E_SERVER_EXEC_FAILURE), "", "cannot start the local server"},
        StartCase{"ServiceWithoutTheService", nothing, "-Service", static_cast<DWORD>(REGDB_E_CLASSNOTREG), "", ""},
        // Unregistration ends with 0 whatever the service says.
        StartCase{"UnregServerWithoutTheService", nothing, "-UnregServer", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandaloneTest, AFailedRegistrationLeavesWhatComNeedsWritten) {
    EXPECT_EQ(run("-Service").code, static_cast<DWORD>(REGDB_E_CLASSNOTREG));
    EXPECT_EQ(value(HKEY_CLASSES_ROOT, kAppIdKey, "LocalService"), "VykHwPrv");
    EXPECT_EQ(value(HKEY_CLASSES_ROOT, kAppIdKey, "ServiceParameters"), "-Service");
    EXPECT_EQ(value(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32", ""), programPath());
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, kServiceKey, "ImagePath"), programPath());
    EXPECT_TRUE(stor::platform::readMessageBoxes().empty());
}

}  // namespace
