// The tarncfg program itself, run as a process on a fresh machine root.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Drives the built binary through the shell and checks its exit code and printed text against
// fixed expectations. SetUp finds the binary and makes a private directory, run captures both
// output streams there and reads them back, and TearDown deletes it. TARNCFG_WITH_TARN_LIBRARY
// decides which tests are compiled.
struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Program : public testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("STOR_TEST_BIN_DIR");
        ASSERT_NE(bin, nullptr) << "STOR_TEST_BIN_DIR is not set";
        program_ = fs::path(bin) / "tarncfg" / "tarncfg";
        ASSERT_TRUE(fs::exists(program_)) << program_;
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("tarncfg-program-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(root_);
        fs::create_directories(root_ / "machine");
    }
    void TearDown() override { fs::remove_all(root_); }

    ProcessResult run(const std::string& arguments) {
        fs::path out = root_ / "out.txt", err = root_ / "err.txt";
        // The paths are quoted, but arguments goes in raw so that the shell splits it into words.
        // Reading from /dev/null gives a prompt end of file instead of blocking the test.
        std::string command = "STOR_ROOT='" + (root_ / "machine").string() + "' '" + program_.string() + "' " +
                              arguments + " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
        int status = std::system(command.c_str());
        ProcessResult r;
        // system returns a wait status, so exit code 1 arrives as 256 and must be decoded; -1
        // marks an abnormal end.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    fs::path program_;
    fs::path root_;
};

#if defined(TARNCFG_WITH_TARN_LIBRARY)

TEST_F(Program, WithoutControllersPrintsTheCountAndHelp) {
    ProcessResult r = run("");
    EXPECT_EQ(r.exitCode, 1);
    // Searching backwards from position 0 can match only at the start, so the rest of the help may
    // vary.
    EXPECT_EQ(r.out.rfind("Controllers found: 0\n\n  | Vorx |  Corvane uniform command line interface\n", 0), 0u)
        << r.out;
}

TEST_F(Program, GetConfigOfAMissingController) {
    ProcessResult r = run("GETCONFIG 1 echo");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "ECHO: " + program_.string() + " GETCONFIG 1 ");
    EXPECT_EQ(r.err, "Invalid controller number.\n");
}

#else

// Until the Tarn library is part of the build the program has no library to load.
TEST_F(Program, WithoutTheLibraryFailsWithItsMessage) {
    ProcessResult r = run("GETCONFIG 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, cannot load library.\n");
}

#endif

}  // namespace
