/*
 * Turns log records into console lines. TerminalFormat::format writes the level tag, possibly
 * coloured, then the local time from a per-thread cache, then the message. When the record has
 * context, the message is padded to kMessageWidth code points and appendPairs writes the key=value
 * pairs. Each value is rendered by appendValue into a reused buffer and measured in code points.
 * The shared KeyWidths table is then asked for the widest width seen under that key, and the value
 * is padded to it, so the order is render, then measure, then look up, then pad. Odd contexts are
 * completed on a copy by normalizeContext before the pairs are written.
 */
#include "log/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace brivane::log {
namespace {

// localtime_r takes a process-wide lock and consults the zone each call; records come many to
// the second, so each thread remembers its last conversion.
std::tm localTime(Value::Clock::time_point t) {
    // Each thread keeps one converted second. A record in a different second replaces the cached
    // value.
    thread_local std::time_t lastSecs = -1;
    thread_local std::tm lastTm{};
    std::time_t secs = Value::Clock::to_time_t(t);
    if (secs != lastSecs) {
        localtime_r(&secs, &lastTm);
        lastSecs = secs;
    }
    return lastTm;
}

void appendTwoDigits(std::string& out, int v) {
    // Taking modulo 10 on both digits always yields exactly two characters: 7 becomes "07", and
    // 123 becomes "23".
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

// 2017-06-01T12:00:00+0200
void appendTimeValue(std::string& out, Value::Clock::time_point t) {
    std::tm tm = localTime(t);
    char buf[40];
    // tm_gmtoff is in seconds east of UTC. For example, 7200 becomes 120 minutes and prints as
    // "+0200", and -16200 becomes -270, prints the sign '-' and then "0430".
    long off = tm.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld%02ld",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, sign, off / 60, off % 60);
    out.append(buf, static_cast<size_t>(n));
}

// Fixed notation with three decimals; NaN and the infinities as NaN, +Inf and -Inf.
void appendFloat(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[400];  // the widest double in fixed notation has 309 integer digits
    int n = std::snprintf(buf, sizeof buf, "%.3f", v);
    out.append(buf, static_cast<size_t>(n));
}

template <class T>
void appendInteger(std::string& out, T v) {
    char buf[24];
    // 24 chars hold any 64-bit integer in decimal: at most 20 digits plus a sign.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void appendEscaped(std::string& out, std::string_view s) {
    // A first pass decides the two flags. For example, "a b" becomes "\"a b\"" and "a\\b" becomes
    // "a\\\\b" without quotes. An empty text sets neither flag and appends nothing. Bytes of 0x80
    // and above count as above space and need neither.
    bool quotes = false;
    bool escapes = false;
    for (unsigned char c : s) {
        if (c <= ' ' || c == '=' || c == '"') quotes = true;
        if (c == '\\' || c == '"' || c == '\n' || c == '\r' || c == '\t') escapes = true;
    }
    if (!quotes && !escapes) {
        out += s;
        return;
    }
    if (quotes) out += '"';
    // Control characters other than \n, \r and \t pass through as raw bytes; they only cause the
    // text to be quoted.
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    if (quotes) out += '"';
}

void appendColored(std::string& out, int color, std::string_view text) {
    // ESC [ code m starts the colour, and ESC [ 0 m after the text resets it.
    out += "\x1b[";
    appendInteger(out, color);
    out += 'm';
    out += text;
    out += "\x1b[0m";
}

}  // namespace

void normalizeContext(KeyVals& context) {
    // An even context stays as it is. An odd one such as {"k"} becomes {"k", nil, kErrorKey,
    // kOddNotice}, which has 4 items, so the key gets a nil value and the notice forms its own
    // pair.
    if (context.size() % 2 == 0) return;
    context.reserve(context.size() + 3);
    context.emplace_back();
    context.emplace_back(kErrorKey);
    context.emplace_back(kOddNotice);
}

size_t codePoints(std::string_view s) {
    size_t count = 0;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length is read from the lead byte's high bits. Continuation bytes (0x80–0xBF) and
        // bytes from 0xF8 up give 0.
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xE  ? 3
                     : (c >> 3) == 0x1E ? 4
                                        : 0;
        bool valid = len != 0 && i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        // An invalid or truncated sequence counts as one code point and advances one byte, so the
        // next byte is examined again. For example, "\xC3" at the end counts 1, and "é" (C3 A9)
        // also counts 1.
        i += valid ? len : 1;
        ++count;
    }
    return count;
}

std::string escapeString(std::string_view s) {
    std::string out;
    appendEscaped(out, s);
    return out;
}

void appendValue(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Nil:
            out += "nil";
            break;
        case Value::Kind::Bool:
            out += v.boolean() ? "true" : "false";
            break;
        case Value::Kind::Int:
            appendInteger(out, v.int64());
            break;
        case Value::Kind::Uint:
            appendInteger(out, v.uint64());
            break;
        case Value::Kind::Float:
            appendFloat(out, v.real());
            break;
        case Value::Kind::Time:
            appendTimeValue(out, v.time());
            break;
        case Value::Kind::Text:
        case Value::Kind::Terminal:
        case Value::Kind::Error:
        case Value::Kind::Generic:
            appendEscaped(out, v.text());
            break;
    }
}

std::string formatValue(const Value& v) {
    std::string out;
    appendValue(out, v);
    return out;
}

size_t KeyWidths::observe(std::string_view key, size_t width) {
    {
        // Fast path: when the stored width already covers this one, a shared lock is enough.
        std::shared_lock lock(mu_);
        auto it = widths_.find(key);
        if (it != widths_.end() && it->second >= width) return it->second;
    }
    std::unique_lock lock(mu_);
    // Another thread may have grown or inserted the entry between the two locks. For that reason
    // the update keeps the maximum and does not simply overwrite.
    auto [it, inserted] = widths_.try_emplace(std::string(key), width);
    if (!inserted && it->second < width) it->second = width;
    return it->second;
}

KeyWidths& KeyWidths::process() {
    static KeyWidths* table = new KeyWidths;  // never destroyed: loggers may run during exit
    return *table;
}

int levelColor(Level level) {
    switch (level) {
        case Level::Crit:
            return 35;
        case Level::Error:
            return 31;
        case Level::Warn:
            return 33;
        case Level::Info:
            return 32;
        case Level::Debug:
            return 36;
        case Level::Trace:
            return 34;
    }
    // Reached only for a level outside the listed ones. The result 0 means no colour, which format
    // treats the same as colour being off.
    return 0;
}

void TerminalFormat::format(const Record& record, std::string& out) const {
    int color = color_ ? levelColor(record.level) : 0;
    if (color) {
        appendColored(out, color, levelTag(record.level));
    } else {
        out += levelTag(record.level);
    }
    // [MM-DD|HH:MM:SS]
    std::tm tm = localTime(record.time);
    out += '[';
    appendTwoDigits(out, tm.tm_mon + 1);
    out += '-';
    appendTwoDigits(out, tm.tm_mday);
    out += '|';
    appendTwoDigits(out, tm.tm_hour);
    out += ':';
    appendTwoDigits(out, tm.tm_min);
    out += ':';
    appendTwoDigits(out, tm.tm_sec);
    out += "] ";
    out += record.message;
    out += ' ';

    if (!record.context.empty()) {
        // The width is counted in code points, not bytes. For example, "héllo" is 6 bytes but 5
        // code points and gets 35 spaces of padding. A message of 40 or more code points gets
        // none.
        size_t len = codePoints(record.message);
        if (len < kMessageWidth) out.append(kMessageWidth - len, ' ');
        if (record.context.size() % 2 == 0) {
            appendPairs(record.context, out, color);
        } else {
            // The record is const, so an odd context is completed on a copy.
            KeyVals normalized = record.context;
            normalizeContext(normalized);
            appendPairs(normalized, out, color);
        }
    }
    out += '\n';
}

void TerminalFormat::appendPairs(const KeyVals& context, std::string& out, int color) const {
    // thread_local because one const formatter may be used from several threads at once.
    thread_local std::string value;  // reused: no allocation per pair once grown
    for (size_t i = 0; i + 1 < context.size(); i += 2) {
        if (i != 0) out += ' ';
        std::string_view key;
        value.clear();
        if (context[i].kind() == Value::Kind::Text) {
            key = context[i].text();
            appendValue(value, context[i + 1]);
        } else {
            // A key that is not a text: report it, as a value, under the error key.
            key = kErrorKey;
            appendValue(value, context[i]);
        }
        size_t width = codePoints(value);
        // widest includes this width, so widest - width below cannot underflow.
        size_t widest = widths_->observe(key, width);
        if (color) {
            appendColored(out, color, key);
        } else {
            out += key;
        }
        out += '=';
        out += value;
        // The last pair gets no padding, so lines do not end in spaces. For example, if the widest
        // value under module is 8 and this one is 4, then 4 spaces follow it, plus the separator
        // written at the next pair.
        if (i + 2 < context.size()) out.append(widest - width, ' ');
    }
}

}  // namespace brivane::log
