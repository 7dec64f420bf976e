/*
 * Turns command words into numbers, drive pairs and controllers, asks for confirmation, and
 * searches the library's tree. The number parsers share kInvalidNumber as their failure answer,
 * and the functions built on them turn it into their own codes. The tree helpers collect objects
 * by class name through a FilterCollection.
 */
#include "tarncfg/CliUtil.h"

#include <cstdio>
#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/Channel.h"
#include "storlib/FilterCollection.h"
#include "storlib/RaidObject.h"
#include "storlib/Ret.h"
#include "storlib/StorLib.h"
#include "tarncfg/CliSettings.h"

// Answers true without printing when prompting is off. Otherwise the first character typed
// decides, and anything but y or Y declines.
bool confirm(const char* question) {
    if (!cliSettings.prompting) return true;
    FILE* out = cliOut();
    fprintf(out, "%s", question);
    fputs("Press y, then ENTER to continue or press ENTER to abort: ?", out);
    fflush(out);
    int c = fgetc(cliIn());
    // A closed input counts as declining: there is nobody to ask.
    if (c == '\n' || c == EOF) return false;
    // Left unread, it would be taken as the answer to the next question and decline it.
    fgetc(cliIn());  // the line end after the answer
    fputs("\n", out);
    return c == 'y' || c == 'Y';
}

// Digits alone are accepted, so a sign is refused. An empty word gives 0; callers for whom that is
// wrong must test for it first.
int32_t parseDecimal(const char* word) {
    int64_t value = 0;
    for (const char* p = word; *p; ++p) {
        if (*p < '0' || *p > '9') return kInvalidNumber;
        // Cannot overflow: the value is at most INT32_MAX before each step, and ten times that
        // fits in 64 bits.
        value = value * 10 + (*p - '0');
        // A number that does not fit is refused rather than wrapped into another, valid-looking one.
        if (value > INT32_MAX) return kInvalidNumber;
    }
    return int32_t(value);
}

int32_t hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return kInvalidNumber;
}

// Takes up to eight significant digits. From 80000000 on the result is negative, and casting it
// back to uint32_t gives the number.
int32_t parseHex(const char* word) {
    uint64_t value = 0;
    for (const char* p = word; *p; ++p) {
        int32_t digit = hexDigitValue(*p);
        if (digit == kInvalidNumber) return kInvalidNumber;
        value = value * 16 + uint32_t(digit);
        if (value > UINT32_MAX) return kInvalidNumber;
    }
    return int32_t(uint32_t(value));
}

namespace {

// A channel or device number: an empty text is no number here, so that "1," never names device 0.
int32_t parsePairNumber(const char* text) { return *text == '\0' ? kInvalidNumber : parseDecimal(text); }

}  // namespace

// Answers how many words it used, -2 when words are missing and -1 for a bad number. "1,5" uses
// one word, "1" and "5" use two.
int parseChannelDevice(int wordsLeft, char** words, int32_t& channel, int32_t& device) {
    if (wordsLeft < 1) return -2;
    char* comma = strchr(words[0], ',');
    if (comma) {
        device = parsePairNumber(comma + 1);
        *comma = '\0';
        // The cut at the comma lets the channel parse as a word of its own; the caller's word
        // stays cut.
        channel = parsePairNumber(words[0]);
        if (channel == kInvalidNumber || device == kInvalidNumber) return -1;
        return 1;
    }
    if (wordsLeft < 2) return -2;
    channel = parsePairNumber(words[0]);
    device = parsePairNumber(words[1]);
    if (channel == kInvalidNumber || device == kInvalidNumber) return -1;
    return 2;
}

// Answers the length, 0 for an empty word. As signed values, bytes from 128 up are negative, so
// they are refused along with blanks and control characters.
int32_t checkPrintable(const char* word) {
    int32_t length = 0;
    for (const char* p = word; *p; ++p, ++length) {
        signed char c = static_cast<signed char>(*p);
        if (c <= 32 || c == 127) return kInvalidNumber;
    }
    return length;
}

char* toLowerWord(char* word) {
    for (char* p = word; *p; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    }
    return word;
}

bool equalsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
        // The characters are equal here, so both words end together; a mere prefix has already
        // failed above.
        if (x == '\0') return true;
    }
}

bool isSasController(Adapter* controller) {
    if (!controller) return false;
    FilterCollection channels(controller);
    channels.apply("SASChannel", false);
    return channels.size() > 0;
}

// The first channel of a known kind decides for the whole controller; others are passed over.
const char* channelDescription(Adapter* controller) {
    if (!controller) return "Unknown";
    FilterCollection channels(controller);
    channels.apply("Channel", false);
    for (int i = 0; i < channels.size(); ++i) {
        RaidObject* channel = channels.elementAt(i);
        if (channel->isInstanceOf("SASChannel")) return "SAS/SATA";
        if (channel->isInstanceOf("SATAChannel")) return "SATA";
        if (channel->isInstanceOf("SCSIChannel")) return "SCSI";
    }
    return "Unknown";
}

// Null when the library, its root or the object is missing, or when the object found is no
// Adapter.
Adapter* findController(StorLib* library, int32_t index) {
    if (!library) return nullptr;
    System* root = library->getSystem();
    if (!root) return nullptr;
    return dynamic_cast<Adapter*>(root->getObject(Addr(uint32_t(index))));
}

// Users count from 1, so "1" becomes index 0. The answers are the ParseStatus values 3 (usage) and
// 6 (bad controller); index is already set when 6 is returned.
int parseControllerNumber(const char* word, StorLib* library, int32_t& index) {
    int32_t number = parseDecimal(word);
    if (number == kInvalidNumber) return 3;
    index = number - 1;
    if (!findController(library, index)) return 6;
    return 0;
}

// Copies the pointers out because the filter ends with this function.
std::vector<RaidObject*> selectNodes(RaidObject* root, const char* className) {
    FilterCollection filter(root);
    filter.apply(className, false);
    std::vector<RaidObject*> nodes;
    for (int i = 0; i < filter.size(); ++i) nodes.push_back(filter.elementAt(i));
    return nodes;
}

void traceRet(const Ret& ret) {
    if (cliSettings.traceMode) ret.debug(cliErr());
}
