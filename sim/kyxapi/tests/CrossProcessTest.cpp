// Several processes share one machine's state: a fault injected by kyxsim reaches this process, another
// process's calls land in the same call log, and the handles of a process that is gone are dropped.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

using kyxsim_test::KyxSim;

struct Outcome {
    // Stays -1 when the command could not be started, a value no normal exit gives, so checks for
    // 0, 1 or 2 fail then too.
    int exitCode = -1;
    std::string output;
};

// Runs the command through the shell with stderr merged into the output, so messages on either
// stream can be matched or shown by a failing check.
Outcome run(const std::string& command) {
    Outcome r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.output += buf;
    // Waits for the command to end, so what it did to the shared state is there before the caller
    // goes on.
    int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(KyxSim, AFaultInjectedByTheProgramReachesThisProcess) {
    KYX_HANDLE h = readOnly();
    Outcome r = run(std::string(KYXSIM_PROGRAM) + " ctl fault fn=KyxGetPCIIds status=9");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    KYX_PCI_IDS ids{};
    // The 9 given on the command line comes back as KYX_STS_BUSY, once: the fault is used up by
    // this call and the next one succeeds.
    EXPECT_EQ(KyxGetPCIIds(h, &ids), KYX_STS_BUSY);
    EXPECT_EQ(KyxGetPCIIds(h, &ids), KYX_STS_SUCCESS);
}

TEST_F(KyxSim, AnotherProcessSeesTheSameStateAndLogsItsCalls) {
    // Limited to KYX1, so the later probe of KYX0 still gets pci=1.
    kyxsim::control("fault fn=KyxGetPCIIds adapter=KYX1 status=6");
    Outcome r = run(std::string(KYXSIM_PROBE) + " KYX1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "open=418 pci=6 vendor=0\n");  // the fault this process injected
    r = run(std::string(KYXSIM_PROBE) + " KYX0");
    EXPECT_EQ(r.output, "open=1 pci=1 vendor=6667\n");
    // One entry for each probe run, in call order: calls[0] is KYX1, calls[1] is KYX0. A call made
    // by this process would break the count.
    std::vector<std::string> calls = logOf("KyxGetPCIIds");
    ASSERT_EQ(calls.size(), 2u);
    // The space after the number keeps a pid such as 12 from matching 123.
    EXPECT_EQ(calls[0].find("pid=" + std::to_string(::getpid()) + " "), std::string::npos);
    EXPECT_NE(calls[0].find(" access=ro adapter=KYX1 status=6"), std::string::npos) << calls[0];
    // The program prints the same log.
    r = run(std::string(KYXSIM_PROGRAM) + " ctl log");
    EXPECT_NE(r.output.find(calls[1]), std::string::npos);
}

TEST_F(KyxSim, HandlesOfAProcessThatIsGoneAreDropped) {
    // Opened before the probe runs, so the listing shows that dropping the probe's handles leaves
    // this one usable.
    KYX_HANDLE mine = readOnly();
    Outcome r = run(std::string(KYXSIM_PROBE) + " KYX0 leave");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string handles = kyxsim::control("handles");
    EXPECT_NE(handles.find("pid=" + std::to_string(::getpid()) + " "), std::string::npos) << handles;
    size_t lines = 0;
    // Counts newlines, one per listed handle.
    for (char ch : handles) lines += ch == '\n';
    EXPECT_EQ(lines, 1u) << handles;  // only this process's handle
    KYX_PCI_IDS ids{};
    EXPECT_EQ(KyxGetPCIIds(mine, &ids), KYX_STS_SUCCESS);
}

TEST_F(KyxSim, AHandleOfAnotherProcessIsNotThisProcesssHandle) {
    // A handle value is only good in the process that opened it.
    {
        kyxsim::Session session;
        kyxsim::Handle foreign;
        foreign.id = 4242;
        // The parent is normally still running, so the handle is refused for its owner and not
        // dropped as a dead process's.
        foreign.pid = ::getppid();
        foreign.adapter = "KYX0";
        session.state().handles.push_back(foreign);
        session.changed();
    }
    KYX_PCI_IDS ids{};
    EXPECT_EQ(KyxGetPCIIds(reinterpret_cast<KYX_HANDLE>(uintptr_t(4242)), &ids), KYX_STS_INVALID_HANDLE);
}

TEST_F(KyxSim, TheProgramLoadsScenariosAndRefusesABadOneNamingItsLine) {
    std::string file = root_ + "/bad.txt";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("controller name=Z\nchannel speed=fast\n", f);
    std::fclose(f);
    Outcome r = run(std::string(KYXSIM_PROGRAM) + " load " + file);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("line 2: field speed"), std::string::npos) << r.output;
    r = run(std::string(KYXSIM_PROGRAM) + " load " + STOR_SOURCE_DIR + "/sim/kyxapi/scenarios/two-controllers.txt");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    r = run(std::string(KYXSIM_PROGRAM) + " ctl bogus");
    EXPECT_EQ(r.exitCode, 1);
    // No arguments at all gives 2, apart from the 1 of a refused request.
    r = run(std::string(KYXSIM_PROGRAM));
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
