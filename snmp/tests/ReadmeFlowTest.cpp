// The README's "SNMP on Linux" flow, run as printed: its first block is saved where the snmpd command reads
// its configuration, and every command of the blocks after it runs in order through the shell, from a folder
// that looks like the repository after the build (its entries linked, build/native the build in use).
// Only what must be private is replaced: the configuration's path, the AgentX socket, snmpd's state folder,
// the trap port and snmpd's port. A command that ends in "&" runs in the background and is waited for as a
// user would see it come up; one whose comment names an SNMP error must fail with that error; every other one
// must end with status 0. The flow leaves nothing in the repository's folder outside build/.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "snmp/tests/SnmpdFixture.h"

namespace stor_test::snmp {
namespace {

struct Section {
    std::vector<std::string> config;                 // the first indented block
    std::vector<std::vector<std::string>> commands;  // every later block, line by line
    std::string text;                                // the whole section, prose included
};

// The indented blocks of the README's "## SNMP on Linux" section.
Section readmeSection() {
    std::ifstream in(std::string(STOR_SOURCE_DIR) + "/README.md");
    Section section;
    bool inside = false, inBlock = false;
    std::vector<std::string> block;
    auto endBlock = [&] {
        if (!block.empty()) {
            if (section.config.empty())
                section.config = block;
            else
                section.commands.push_back(block);
        }
        block.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) {
            if (inside) break;
            inside = line == "## SNMP on Linux";
            continue;
        }
        if (!inside) continue;
        section.text += line + "\n";
        bool code = line.rfind("    ", 0) == 0;
        if (code)
            block.push_back(line.substr(4));
        else if (inBlock)
            endBlock();
        inBlock = code;
    }
    endBlock();
    return section;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string programOf(const std::string& command) {
    std::string first = command.substr(0, command.find(' '));
    return first.substr(first.rfind('/') + 1);
}

class ReadmeFlow : public SnmpdFixture {
protected:
    void TearDown() override {
        for (auto& child : background_) child.reset();
        SnmpdFixture::TearDown();
    }

    // The README's paths and ports made private. The socket lies in a folder snmpd makes, as /var/agentx.
    std::string privately(std::string text) const {
        text = replaceAll(text, "/etc/snmp/pyx-snmpd.conf", configFile());
        text = replaceAll(text, "/var/agentx/master", socketPath());
        text = replaceAll(text, "/var/lib/pyx-snmpd", folder_ + "/pyx-snmpd");
        text = replaceAll(text, "udp:127.0.0.1:161", "udp:127.0.0.1:" + std::to_string(snmpPort_));
        text = replaceAll(text, "127.0.0.1:162", "127.0.0.1:" + std::to_string(trapPort_));
        return replaceAll(text, " localhost ", " localhost:" + std::to_string(snmpPort_) + " ");
    }
    std::string configFile() const { return folder_ + "/pyx-snmpd.conf"; }
    std::string socketPath() const { return folder_ + "/agentx/master"; }
    std::string hostLog() const { return repository_ + "/build/pyx-snmp-agentx.log"; }

    // The README's configuration, saved where its snmpd command reads it, with `extraConfig_` after it.
    void saveConfig(const std::vector<std::string>& config) {
        std::ofstream conf(configFile(), std::ios::trunc);
        for (const auto& line : config) conf << privately(line) << "\n";
        for (const auto& line : extraConfig_) conf << line << "\n";
    }

    // The README's command that starts snmpd.
    static std::string snmpdCommand(const Section& section) {
        for (const auto& block : section.commands)
            for (const auto& line : block)
                if (programOf(line) == "snmpd") return line;
        return "";
    }

    // A folder laid out as the repository after the build, where the README's relative paths lead.
    void makeRepository() {
        repository_ = folder_ + "/repository";
        std::filesystem::create_directories(repository_ + "/build");
        for (const auto& entry : std::filesystem::directory_iterator(STOR_SOURCE_DIR)) {
            std::string name = entry.path().filename().string();
            if (name != "build") std::filesystem::create_symlink(entry.path(), repository_ + "/" + name);
        }
        std::filesystem::create_symlink(STOR_BINARY_DIR, repository_ + "/build/native");
    }

    // The names in the repository's folder (build/ holds what git ignores).
    std::set<std::string> repositoryEntries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(repository_))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Starts the README's snmpd command (the configuration saved first); a port another test took between our
    // look and snmpd's bind makes it end, and it starts again on another.
    void startPrintedSnmpd(const Section& section, const std::string& command) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            snmpPort_ = freeUdpPort();
            saveConfig(section.config);
            std::string output = folder_ + "/snmpd" + std::to_string(attempt) + ".out";
            snmpd_ = std::make_unique<Child>();
            ASSERT_TRUE(snmpd_->start({"sh", "-c", "cd '" + repository_ + "' && exec " + command}, output))
                << command;
            bool ready = waitFor([&] {
                return !snmpd_->running() || (readFile(output).find("NET-SNMP version") != std::string::npos &&
                                              std::filesystem::exists(socketPath()));
            });
            if (ready && snmpd_->running()) return;
        }
        FAIL() << "snmpd did not start: " << command;
    }

    // Starts a command that ends in "&" and waits until it is up, as its user would see it.
    void startInBackground(const Section& section, const std::string& command) {
        if (programOf(command) == "snmpd") return startPrintedSnmpd(section, command);
        std::string output = folder_ + "/background" + std::to_string(background_.size()) + ".out";
        background_.push_back(std::make_unique<Child>());
        Child& child = *background_.back();
        ASSERT_TRUE(child.start({"sh", "-c", "cd '" + repository_ + "' && exec " + command}, output))
            << command;
        const std::string program = programOf(command);
        std::function<bool()> up = [] { return true; };
        if (program == "agentsim") {
            agentsim_ = &child;
            up = [&] {
                std::smatch port;
                std::string text = readFile(output);
                if (!std::regex_search(text, port, std::regex("agentsim: serving 127\\.0\\.0\\.1:([0-9]+)")))
                    return false;
                agentPort_ = port[1];
                return true;
            };
        } else if (program == "pyx-snmp-agentx") {
            hostChild_ = &child;
            up = [&] {
                ToolResult result =
                    runProgram({"snmpget", "-v2c", "-c", "public", "-On", "-t", "1", "-r", "0",
                                "127.0.0.1:" + std::to_string(snmpPort_), ".1.3.6.1.4.1.32473.14.1.100.1.0"});
                return result.exitCode == 0 && result.out.find("No Such") == std::string::npos;
            };
        } else if (program == "snmptrapd") {
            trapOutput_ = output;
            up = [&] { return readFile(output).find("NET-SNMP version") != std::string::npos; };
        }
        ASSERT_TRUE(waitFor([&] { return !child.running() || up(); }) && child.running())
            << command << ": " << readFile(output);
    }

    std::string repository_;
    std::vector<std::string> extraConfig_;
    int trapPort_ = 0;
    std::vector<std::unique_ptr<Child>> background_;
    Child* agentsim_ = nullptr;
    Child* hostChild_ = nullptr;
    std::string agentPort_, trapOutput_;
};

TEST_F(ReadmeFlow, TheSnmpSectionWorksAsPrinted) {
    const Section section = readmeSection();
    ASSERT_FALSE(section.config.empty());
    ASSERT_FALSE(section.commands.empty());
    trapPort_ = freeUdpPort();
    makeRepository();
    const std::set<std::string> before = repositoryEntries();

    std::vector<std::string> byNumber, byName;
    std::set<std::string> refusals;  // the SNMP errors the README shows, each met as shown
    for (const auto& block : section.commands) {
        for (const std::string& printed : block) {
            std::string command = privately(printed);
            std::smatch comment;
            std::string expectedError;
            if (std::regex_search(command, comment, std::regex("\\s+#\\s*([A-Za-z]+)\\s*$"))) {
                expectedError = comment[1];
                command = command.substr(0, static_cast<size_t>(comment.position(0)));
            }
            if (!command.empty() && command.back() == '&') {
                ASSERT_NO_FATAL_FAILURE(startInBackground(section, command.substr(0, command.size() - 1)));
                continue;
            }
            ToolResult result = runProgram({"sh", "-c", "cd '" + repository_ + "' && " + command});
            if (!expectedError.empty()) {
                EXPECT_NE(result.exitCode, 0) << printed;
                EXPECT_NE(result.err.find(expectedError), std::string::npos) << printed << ": " << result.err;
                refusals.insert(expectedError);
                continue;
            }
            EXPECT_EQ(result.exitCode, 0) << printed << ": " << result.out << result.err;
            if (programOf(command) == "snmpwalk") {
                EXPECT_EQ(result.err, "") << printed;
                (command.find("CORVANE-PYX-MIB") == std::string::npos ? byNumber : byName) =
                    lines(result.out);
            }
            if (programOf(command) == "agentsim" && trapOutput_.size()) {
                EXPECT_TRUE(waitFor([&] {
                    return readFile(trapOutput_).find("CORVANE-PYX-MIB::enclosureEvent1020") !=
                           std::string::npos;
                })) << "the notification by name: "
                    << readFile(trapOutput_);
            }
        }
    }
    ASSERT_NE(snmpd_, nullptr) << "the README starts snmpd on its configuration";
    // Where managers reach it is the configuration's own: loopback, on the port the test gave it.
    EXPECT_NE(readFile(configFile()).find("agentAddress udp:127.0.0.1:" + std::to_string(snmpPort_) + "\n"),
              std::string::npos)
        << readFile(configFile());
    ASSERT_NE(agentsim_, nullptr) << "the README starts agentsim";
    ASSERT_NE(hostChild_, nullptr) << "the README starts the host";
    EXPECT_FALSE(trapOutput_.empty()) << "the README starts a trap receiver";
    // A write answers notWritable over SNMPv2c where the community may write, and the SNMPv1 answer is shown.
    EXPECT_TRUE(refusals.count("notWritable") && refusals.count("noSuchName"))
        << "the README shows the answers to a SET";

    // The walks show the agent's configuration, not only the six scalars, by number and by name.
    EXPECT_GT(byNumber.size(), 6u);
    for (const auto& line : byNumber) EXPECT_NE(line.find("32473.14.1."), std::string::npos) << line;
    EXPECT_GT(byName.size(), 6u);
    for (const auto& line : byName) EXPECT_EQ(line.rfind("CORVANE-PYX-MIB::", 0), 0u) << line;

    // The host's log names the master it serves through, as the README says.
    EXPECT_NE(readFile(hostLog()).find("connected to the AgentX master at " + socketPath() + "\n"),
              std::string::npos)
        << readFile(hostLog());
    // Nothing was left in the repository's folder (build/ is git's to ignore).
    EXPECT_EQ(repositoryEntries(), before);

    // With the agent gone, the host's log says which port was tried and where it came from.
    EXPECT_EQ(agentsim_->stop(), 0);
    const std::string properties =
        stor::platform::resolvePath((repository_ + "/build/native/snmp/Wexfold.pps").c_str());
    const std::string expected = "pyx-snmp: the management agent does not answer: 127.0.0.1:" + agentPort_ +
                                 ", the port named by " + properties;
    EXPECT_TRUE(waitFor([&] { return readFile(hostLog()).find(expected) != std::string::npos; }))
        << expected << "\n"
        << readFile(hostLog());

    int status = hostChild_->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << readFile(hostLog());
}

// The README's line for a user who is not root, NAME made a user: snmpd hands that user the socket, and
// nobody else who is not root can use it. A test run as root checks it with an unprivileged account and a
// second one; a test run as a user can only take its own name.
TEST_F(ReadmeFlow, TheSocketIsHandedToAUserWhoIsNotRootAsPrinted) {
    const Section section = readmeSection();
    std::smatch perms;
    ASSERT_TRUE(std::regex_search(section.text, perms, std::regex("`(agentXPerms [^`]*NAME[^`]*)`")))
        << "the README says how a user who is not root reaches snmpd's socket";
    const std::string command = snmpdCommand(section);
    ASSERT_FALSE(command.empty()) << "the README starts snmpd";

    const Account user = userWhoIsNotRoot();
    ASSERT_FALSE(user.name.empty());
    extraConfig_ = {replaceAll(perms[1], "NAME", user.name)};
    // The test's folder stands for /var: anyone may pass through it.
    namespace fs = std::filesystem;
    fs::permissions(folder_, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    trapPort_ = freeUdpPort();
    makeRepository();
    std::string printed = privately(command);
    ASSERT_EQ(printed.back(), '&') << command;
    printed.pop_back();
    ASSERT_NO_FATAL_FAILURE(startPrintedSnmpd(section, printed));

    const int reached = connectAs(user.uid, user.gid, socketPath());
    EXPECT_EQ(reached, 0) << user.name << ": " << std::strerror(reached);
    if (user.another) {
        const uid_t other = user.uid - 1;
        EXPECT_EQ(connectAs(other, other, socketPath()), EACCES) << "another user reaches the socket";
    }
}

}  // namespace
}  // namespace stor_test::snmp
