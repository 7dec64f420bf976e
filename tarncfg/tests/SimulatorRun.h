// Whole runs of the tarncfg program against the controller simulator's daemon: one daemon serving a sample
// scenario on a fresh machine root for the test's lifetime, and the program run as a process against it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "sim/tarn/ControlSocket.h"

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

#if defined(TARNCFG_TARNSIM)

// A scenario file of the test's own, removed with the test.
class ScenarioFile {
public:
    ScenarioFile(const std::string& name, const std::string& text)
        : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".txt")) {
        std::ofstream(path_) << text;
    }
    ~ScenarioFile() { std::filesystem::remove(path_); }
    ScenarioFile(const ScenarioFile&) = delete;
    ScenarioFile& operator=(const ScenarioFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// One simulator daemon serving a sample scenario on a fresh machine root, for the test's lifetime.
class Simulator {
public:
    Simulator(const std::string& scenario, const std::string& testName) {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() / ("tarncfg-sim-" + testName + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        std::string command = "exec " + quoted(TARNCFG_TARNSIM) + " --root " + quoted(root_) +
                              " --scenario " + quoted(fs::path(TARNCFG_SCENARIOS) / scenario) + " 2>&1";
        daemon_ = popen(command.c_str(), "r");
        // The daemon announces on its first line that it serves the controllers.
        char line[512] = {};
        if (daemon_ && fgets(line, sizeof line, daemon_)) banner_ = line;
    }
    ~Simulator() {
        if (daemon_) {
            if (!control("stop")) ADD_FAILURE() << "the simulator did not stop";
            pclose(daemon_);
        }
        std::filesystem::remove_all(root_);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // The daemon's whole state, in its scenario format.
    std::string state() const {
        std::string answer;
        return ask("state", answer) ? answer : "";
    }
    bool serving() const { return banner_.find("serving") != std::string::npos; }
    const std::string& banner() const { return banner_; }

    struct Result {
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    // One control request to the daemon (a fault, a failed drive); true when it was taken.
    bool control(const std::string& request) const {
        std::string answer;
        return ask(request, answer);
    }

    // Runs the program with the arguments; standard input is empty, so a question is declined.
    Result tarncfg(const std::string& arguments) {
        namespace fs = std::filesystem;
        const char* bin = std::getenv("STOR_TEST_BIN_DIR");
        fs::path program = fs::path(bin ? bin : ".") / "tarncfg" / "tarncfg";
        fs::path out = root_ / "tarncfg.out", err = root_ / "tarncfg.err";
        std::string command = "STOR_ROOT=" + quoted(root_) + " " + quoted(program) + " " + arguments +
                              " </dev/null >" + quoted(out) + " 2>" + quoted(err);
        int status = std::system(command.c_str());
        Result r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

private:
    // One request to the daemon, as "tarnsim ctl" sends it, without starting a program for it: true when it
    // was taken, with the output before "ok" in `answer`.
    bool ask(const std::string& request, std::string& answer) const {
        if (!tarnsim::askDaemon((root_ / "tarnsim").string(), request, answer) || !tarnsim::requestTaken(answer))
            return false;
        answer.resize(answer.size() - std::string("ok\n").size());
        return true;
    }

    std::filesystem::path root_;
    FILE* daemon_ = nullptr;
    std::string banner_;
};

// One tarncfg run of a table of cases: its words, exit code, and what it prints after the controller count
// line, with nothing on standard error.
struct ScenarioCase {
    std::string arguments;
    int exitCode;
    std::string out;
};

inline void runScenarioCases(Simulator& sim, std::initializer_list<ScenarioCase> cases) {
    for (const ScenarioCase& c : cases) {
        Simulator::Result r = sim.tarncfg(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(r.out, "Controllers found: 1\n" + c.out) << c.arguments;
        EXPECT_EQ(r.err, "") << c.arguments;
    }
}

#endif
