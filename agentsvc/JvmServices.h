// The Java virtual machine that hosts the management agent inside the service's process.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "platform/win32.h"

class JvmServices;

// What the agent thread needs: the agent class, the VM's owner and the arguments of `main` (always none).
struct AgentThreadArgument {
    std::string className;
    JvmServices* services = nullptr;
    std::vector<std::string> arguments;
};

class JvmServices {
public:
    JvmServices() = default;
    virtual ~JvmServices() = default;
    JvmServices(const JvmServices&) = delete;
    JvmServices& operator=(const JvmServices&) = delete;

    // Starts the agent thread (runAgent) with `argument`, which must outlive the thread; the thread's handle
    // becomes the process's agent thread handle. False when no thread could be started.
    virtual bool startAgentThread(AgentThreadArgument* argument);

    // Finds the install folder (App Paths "Quillet", value "Path") and sets PATH and the class path from it.
    bool setupEnvironment();
    // setupEnvironment, then loads the Java library and creates the VM.
    bool createJvm();
    // The agent thread: runs the agent class's static main(String[]) in the VM.
    static DWORD WINAPI runAgent(LPVOID argument);
    // Calls the agent's static cleanup(); the service thread reports the stop once the agent has ended.
    void stopAgent();

    JavaVM* vm() const { return vm_; }

private:
    JavaVM* vm_ = nullptr;
};

// Process-wide state of the service host.
namespace agentsvc {
extern HMODULE javaLibrary;
extern HANDLE agentThread;
extern std::string installFolder;
extern std::string classPath;
}  // namespace agentsvc
