// A program that uses storkyx the way its callers do: loads it by name through the platform's loader, binds
// the entry points by name, prints the configuration and the controller's method list, and finishes.
// Exit 0 when every step answered, 2 when storkyx or a name was missing, 3 when a call failed.
#include <cstdio>
#include <vector>

#include "kyx/kyxx.h"
#include "platform/win32.h"

int main() {
    HMODULE module = LoadLibraryA("storkyx.dll");
    if (module == nullptr) {
        std::printf("LoadLibraryA failed: %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    auto getSystemConfig = reinterpret_cast<decltype(&kyxxGetSystemConfig)>(
        reinterpret_cast<void*>(GetProcAddress(module, "kyxxGetSystemConfig")));
    auto execute = reinterpret_cast<decltype(&kyxExecute)>(
        reinterpret_cast<void*>(GetProcAddress(module, "kyxExecute")));
    auto finish = reinterpret_cast<decltype(&kyxFinish)>(reinterpret_cast<void*>(GetProcAddress(module, "kyxFinish")));
    if (getSystemConfig == nullptr || execute == nullptr || finish == nullptr) return 2;

    std::vector<char> buffer(1 << 20, '\0');
    const Ret ret = getSystemConfig(buffer.data(), KyxxULong(buffer.size()));
    std::printf("kyxxGetSystemConfig %d\n%s", int(ret.getReturn()), buffer.data());

    std::vector<char> status(4096, '\0');
    KyxxULong dataLength = KyxxULong(buffer.size()), statusLength = KyxxULong(status.size());
    const char exec[] = "<exec method=\"enumMethods\" adapterID=\"0\"/>";
    const int result = execute(exec, sizeof exec - 1, "", 0, buffer.data(), &dataLength, status.data(), &statusLength);
    std::printf("enumMethods %d\n%.*s", result, int(dataLength), buffer.data());
    finish();
    FreeLibrary(module);
    return ret.getReturn() == 0 && result == 0 ? 0 : 3;
}
