// The "keyword key=value ..." lines of scenario files and control requests.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/tarn/Machine.h"

namespace tarnsim {

// One parsed line. The getters note each key they are asked for in `used`, whether or not it was
// given, and done() then refuses a field that nobody asked for. So done() has to come after the
// last getter; has() does not mark its key.
struct Line {
    int number = 0;
    std::string keyword;
    std::map<std::string, std::string> fields;
    std::set<std::string> used;

    [[noreturn]] void fail(const std::string& what) const {
        // number 0: a control request, which has no lines
        throw ScenarioError(number > 0 ? "line " + std::to_string(number) + ": " + what : what);
    }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    std::string text(const std::string& key, const std::string& fallback = {}) {
        used.insert(key);
        auto it = fields.find(key);
        return it == fields.end() ? fallback : it->second;
    }
    // Base 0 accepts decimal, hex and octal: "16", "0x10" and "020" all give 16. A leading minus
    // is refused beforehand because strtoull would turn "-1" into a huge number. The fallback is
    // returned without a check against max.
    uint64_t number64(const std::string& key, uint64_t fallback, uint64_t max) {
        used.insert(key);
        auto it = fields.find(key);
        if (it == fields.end()) return fallback;
        const std::string& v = it->second;
        char* end = nullptr;
        errno = 0;
        unsigned long long n = v.empty() || v[0] == '-' ? 0 : strtoull(v.c_str(), &end, 0);
        if (v.empty() || v[0] == '-' || errno != 0 || !end || *end != 0 || n > max)
            fail("field " + key + ": '" + v + "' is not a number from 0 to " + std::to_string(max));
        return n;
    }
    int integer(const std::string& key, int fallback, int max) {
        return int(number64(key, uint64_t(fallback), uint64_t(max)));
    }
    bool flag(const std::string& key, bool fallback) {
        used.insert(key);
        auto it = fields.find(key);
        if (it == fields.end()) return fallback;
        if (it->second == "1" || it->second == "on" || it->second == "yes") return true;
        if (it->second == "0" || it->second == "off" || it->second == "no") return false;
        fail("field " + key + ": '" + it->second + "' is not on/off");
    }
    // A missing field gives an empty vector, since parseHex accepts empty text.
    std::vector<uint8_t> hex(const std::string& key) {
        std::vector<uint8_t> out;
        if (!parseHex(text(key), out)) fail("field " + key + ": not hex text");
        return out;
    }
    void done() const {
        for (auto& [k, v] : fields)
            if (!used.count(k)) fail("unknown field '" + k + "' for " + keyword);
    }
};

// Splits a line into its keyword and fields. Quotes count only directly after the equals sign and
// let a value hold spaces: path="00 01" gives the value 00 01. There is no escape character. A
// blank line gives an empty keyword and no fields.
inline Line tokenize(const std::string& raw, int number) {
    Line line;
    line.number = number;
    size_t i = 0;
    auto skip = [&] {
        while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\r')) ++i;
    };
    skip();
    while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '\r') line.keyword += raw[i++];
    for (skip(); i < raw.size(); skip()) {
        std::string key;
        while (i < raw.size() && raw[i] != '=' && raw[i] != ' ' && raw[i] != '\t') key += raw[i++];
        // A bare word is refused here, and so are spaces around the equals sign.
        if (i >= raw.size() || raw[i] != '=' || key.empty())
            line.fail("expected key=value, found '" + key + "'");
        ++i;
        std::string value;
        if (i < raw.size() && raw[i] == '"') {
            ++i;
            while (i < raw.size() && raw[i] != '"') value += raw[i++];
            if (i >= raw.size()) line.fail("field " + key + ": unterminated quote");
            ++i;
        } else {
            while (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '\r') {
                if (raw[i] == '"') line.fail("field " + key + ": a value cannot hold a double quote");
                value += raw[i++];
            }
        }
        // Refused because the map would otherwise keep just the last of two values without a word.
        if (line.fields.count(key)) line.fail("field " + key + " given twice");
        line.fields[key] = value;
    }
    return line;
}

}  // namespace tarnsim
