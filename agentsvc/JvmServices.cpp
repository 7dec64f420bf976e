#include "agentsvc/JvmServices.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "agentsvc/AgentService.h"
#include "platform/machine_root.h"

namespace agentsvc {
HMODULE javaLibrary = nullptr;
HANDLE agentThread = nullptr;
std::string installFolder;
std::string classPath;
}  // namespace agentsvc

namespace {

using CreateJavaVmFunction = jint(JNICALL*)(JavaVM**, void**, void*);

// The class path and folders in the form the VM of this host takes: on Windows as they are; elsewhere each
// Windows folder of a ';'-separated list resolves under the machine root and the list is ':'-separated.
std::string hostPathList(const std::string& list) {
#ifdef _WIN32
    return list;
#else
    std::string out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            if (!out.empty()) out += ':';
            out += stor::platform::resolvePath(list.substr(start, end - start).c_str());
        }
        start = end + 1;
    }
    return out;
#endif
}

std::string hostFolder(const std::string& folder) {
#ifdef _WIN32
    return folder;
#else
    return stor::platform::resolvePath(folder.c_str());
#endif
}

std::string environmentVariable(const char* name) {
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) return {};
    std::vector<char> buffer(size + 1);
    DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    return length < buffer.size() ? std::string(buffer.data(), length) : std::string();
}

void clearException(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

}  // namespace

bool JvmServices::startAgentThread(AgentThreadArgument* argument) {
    DWORD threadId = 0;
    agentsvc::agentThread = CreateThread(nullptr, 4096, &JvmServices::runAgent, argument, 0, &threadId);
    return agentsvc::agentThread != nullptr;
}

bool JvmServices::setupEnvironment() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, agentsvc::kInstallFolderKey, 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD valueCount = 0, maxDataLength = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, nullptr,
                         &maxDataLength, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    // Every value is read with the full buffer sizes, so a short value after a long one is read whole, and
    // the data buffer holds the longest value of the key.
    std::vector<char> name(4096 + 1);
    std::vector<BYTE> data(std::max<DWORD>(1024, maxDataLength) + 2);
    bool found = false;
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = 4096;
        DWORD dataLength = static_cast<DWORD>(data.size() - 2);
        DWORD type = REG_NONE;
        std::memset(data.data(), 0, data.size());
        if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) !=
            ERROR_SUCCESS)
            continue;
        std::string valueName = nameLength ? std::string(name.data(), nameLength) : std::string("<NO NAME>");
        if (valueName != "Path" || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        std::string folder(reinterpret_cast<const char*>(data.data()));
        agentsvc::installFolder = folder;
        std::string path = folder + ";" + folder + "\\jre\\bin" + ";" + folder + "\\jre\\bin\\client" + ";" +
                           environmentVariable("PATH");
        SetEnvironmentVariableA("PATH", path.c_str());
        agentsvc::classPath = folder + ";" + folder + "\\patchset.jar" + ";" + folder + "\\Pelcora.jar" + ";";
        found = true;
    }
    RegCloseKey(key);
    return found;
}

bool JvmServices::createJvm() {
    if (!setupEnvironment()) return false;
    agentsvc::javaLibrary = LoadLibraryA("jvm");
    if (!agentsvc::javaLibrary) return false;
    auto createJavaVm = reinterpret_cast<CreateJavaVmFunction>(
        reinterpret_cast<void*>(GetProcAddress(agentsvc::javaLibrary, "JNI_CreateJavaVM")));
    if (!createJavaVm) return false;

    std::string optionTexts[] = {
        "-Djava.class.path=" + hostPathList(agentsvc::classPath),
        "-Djava.compiler=NONE",
        "-Duser.dir=" + hostFolder(agentsvc::installFolder),
        "-Duser.region=US",
        "-Duser.language=en",
        // The host handles Ctrl+C, Ctrl+Break and the like itself (console mode stops the agent through
        // its cleanup()); without this the VM would take those signals and end the process.
        "-Xrs",
    };
    constexpr size_t kOptionCount = sizeof optionTexts / sizeof optionTexts[0];
    JavaVMOption options[kOptionCount] = {};
    for (size_t i = 0; i < kOptionCount; ++i) options[i].optionString = optionTexts[i].data();
    JavaVMInitArgs arguments{};
    arguments.version = JNI_VERSION_1_2;
    arguments.nOptions = static_cast<jint>(kOptionCount);
    arguments.options = options;
    arguments.ignoreUnrecognized = JNI_TRUE;
    JNIEnv* env = nullptr;
    JavaVM* vm = nullptr;
    if (createJavaVm(&vm, reinterpret_cast<void**>(&env), &arguments) < 0) return false;
    vm_ = vm;
    return true;
}

DWORD WINAPI JvmServices::runAgent(LPVOID parameter) {
    auto* argument = static_cast<AgentThreadArgument*>(parameter);
    JavaVM* vm = argument->services->vm();
    JNIEnv* env = nullptr;
    if (!vm || vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
        std::fprintf(stderr, "Attach of %s thread failed\n", argument->className.c_str());
        return 0;
    }
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray arguments = stringClass ? env->NewObjectArray(static_cast<jsize>(argument->arguments.size()),
                                                               stringClass, nullptr)
                                         : nullptr;
    for (size_t i = 0; arguments && i < argument->arguments.size(); ++i)
        env->SetObjectArrayElement(arguments, static_cast<jsize>(i),
                                   env->NewStringUTF(argument->arguments[i].c_str()));
    clearException(env);
    jclass agentClass = env->FindClass(argument->className.c_str());
    jmethodID mainMethod =
        agentClass ? env->GetStaticMethodID(agentClass, "main", "([Ljava/lang/String;)V") : nullptr;
    clearException(env);
    if (agentClass && mainMethod && arguments) {
        env->CallStaticVoidMethod(agentClass, mainMethod, arguments);
        clearException(env);
    }
    // A thread attached to the VM leaves it before it ends, whether main ran or not.
    vm->DetachCurrentThread();
    return 0;
}

void JvmServices::stopAgent() {
    JNIEnv* env = nullptr;
    if (vm_ && vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
        jclass agentClass = env->FindClass(agentsvc::kAgentClass);
        jmethodID cleanup = agentClass ? env->GetStaticMethodID(agentClass, "cleanup", "()V") : nullptr;
        clearException(env);
        if (cleanup) {
            env->CallStaticVoidMethod(agentClass, cleanup);
            clearException(env);
        }
        vm_->DetachCurrentThread();
    }
    // Only the clean-up is asked for here. The agent thread's handle stays open, and the thread that waits
    // for the agent's main reports stop-pending until it returns, then stopped, once.
}
