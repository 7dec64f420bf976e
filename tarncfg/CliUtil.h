// Small shared pieces of tarncfg: the confirmation prompt, number parsers, the name check, word helpers
// and the controller-kind tests.
#pragma once

#include <cstdint>
#include <vector>

class Adapter;
class RaidObject;
class Ret;
class StorLib;

// The marker the number parsers answer for a word that is not a number (0x80000000).
constexpr int32_t kInvalidNumber = INT32_MIN;

// Asks the question and waits for y/Y then ENTER. Answers yes without asking when prompting is off.
bool confirm(const char* question);

// Unsigned decimal word -> value. Any character other than 0-9, or a value above 0x7FFFFFFF, gives
// kInvalidNumber; the empty word gives 0.
int32_t parseDecimal(const char* word);

// One hexadecimal digit -> its value, or kInvalidNumber.
int32_t hexDigitValue(char c);

// Hexadecimal word (0-9, A-F, a-f, no prefix) -> value as a 32-bit pattern. Any other character, or more
// than 32 significant bits, gives kInvalidNumber; the empty word gives 0.
int32_t parseHex(const char* word);

// Reads a channel/device pair from the first words: "c,d" in one word (the comma is replaced by a
// terminator in place; answers 1) or "c" "d" as two words (answers 2). Fewer than 2 words without a comma:
// -2. A word that is not a number, or an empty number (",3", "1,"): -1.
int parseChannelDevice(int wordsLeft, char** words, int32_t& channel, int32_t& device);

// Length of a name whose every byte is a visible ASCII character (above blank, below 127); 0 for the empty
// word; kInvalidNumber when a byte fails.
int32_t checkPrintable(const char* word);

// A-Z to a-z in place; returns the word.
char* toLowerWord(char* word);

// Whole-word comparison without regard to ASCII case.
bool equalsNoCase(const char* a, const char* b);

// True when the controller has at least one SAS channel.
bool isSasController(Adapter* controller);

// "SAS/SATA", "SATA" or "SCSI" for the first channel of one of those kinds, else "Unknown".
const char* channelDescription(Adapter* controller);

// The controller with the 0-based index in the library's current tree, or null.
Adapter* findController(StorLib* library, int32_t index);

// The common controller-number check of the commands: reads the word as a 1-based controller number and
// looks it up. Answers 0 and stores the 0-based index, 3 for a word that is not a number, 6 when there is
// no such controller.
int parseControllerNumber(const char* word, StorLib* library, int32_t& index);

// The instances of the class among root and its descendants, in the order a FilterCollection keeps them.
std::vector<RaidObject*> selectNodes(RaidObject* root, const char* className);

// In trace mode, the result of a library call on standard error.
void traceRet(const Ret& ret);
