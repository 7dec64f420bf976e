// tarncfg's readers of the numbers and names a user types: decimal and hexadecimal numbers, channel,device
// pairs and printable-name checks, each over one word of the input (words end at NUL or newline).
#include <string>
#include <vector>

#include "tarncfg/CliUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() < 16; ++i) {
        if (data[i] == 0 || data[i] == '\n') {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<char*> pointers;
    for (std::string& w : words) pointers.push_back(w.data());
    for (std::string& w : words) {
        (void)parseDecimal(w.c_str());
        (void)parseHex(w.c_str());
        (void)checkPrintable(w.c_str());
        (void)equalsNoCase(w.c_str(), "logicaldrive");
    }
    int32_t channel = 0, device = 0;
    (void)parseChannelDevice(static_cast<int>(pointers.size()), pointers.data(), channel, device);
    (void)toLowerWord(pointers[0]);
    return 0;
}
