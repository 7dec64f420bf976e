/*
 * Gives the simulated drivers their shared files and the small text format in them. Scenario files
 * are replaced whole by renaming, and logs grow by appended lines, so several processes can use
 * one folder without a lock. Readers take a missing file as empty and leave out a line still
 * without its line feed.
 */
#include "sim/hotplug/SimFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/machine_root.h"

namespace stor::sim::hotplug {

std::string simFolder(const std::string& name) {
    std::string folder = stor::platform::machineRoot() + "/" + name;
    std::filesystem::create_directories(folder);
    return folder;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeWhole(const std::string& path, const std::string& text) {
    // The temporary file lies beside its target, because a rename replaces a file in one step only
    // within a file system. The process number keeps two writers apart.
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed write throws here, so the old file is not replaced by a partial one.
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, path);
}

void appendLine(const std::string& path, const std::string& line) {
    // O_APPEND places each write at the current end, so writers do not overwrite each other's
    // lines.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
}

std::vector<std::string> readCompleteLines(const std::string& path) {
    std::string text = readWhole(path);
    std::vector<std::string> lines;
    size_t start = 0;
    // The text "a\nb" gives just "a".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Quotes keep spaces and join with what follows: "a b"c is the one word a bc, and "" is an empty
// word. Outside quotes # ends the line, even inside a word.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
            continue;
        }
        if (c == '#') break;
        if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) throw std::invalid_argument("a double quote is not closed");
    if (inWord) words.push_back(word);
    return words;
}

bool parseNumber(const std::string& word, uint64_t& value) {
    // strtoull would accept a minus sign and wrap the number round.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    // The base is chosen here, so 010 is ten, not octal.
    bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    unsigned long long v = std::strtoull(word.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || end == word.c_str()) return false;
    value = v;
    return true;
}

}  // namespace stor::sim::hotplug
