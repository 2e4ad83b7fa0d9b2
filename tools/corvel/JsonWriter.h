/*
 * Writes JSON straight to a FILE with no tree in memory, so the caller's order of calls is the
 * document. Each value or opening bracket passes through Key, which uses the one flag m_first to
 * decide on a comma and then writes the name, if there is one. The caller must pair Begin and End
 * calls itself, since no nesting is recorded.
 */
#pragma once
// A small streaming JSON writer for the commands' --json output: objects,
// arrays and values in the order they are written, text made valid UTF-8.
#include <cmath>
#include <cstdio>
#include <string_view>

namespace corvel_tool {

class CJsonWriter {
public:
    explicit CJsonWriter(std::FILE* out) : m_out(out) {}

    void BeginObject(const char* key = nullptr) { Open(key, '{'); }
    void EndObject() { Close('}'); }
    void BeginArray(const char* key = nullptr) { Open(key, '['); }
    void EndArray() { Close(']'); }

    void Str(const char* key, std::string_view v) {
        Key(key);
        Quote(v);
    }
    void Int(const char* key, long long v) {
        Key(key);
        std::fprintf(m_out, "%lld", v);
    }
    void Bool(const char* key, bool v) {
        Key(key);
        std::fputs(v ? "true" : "false", m_out);
    }
    void Float(const char* key, double v) {
        Key(key);
        // JSON has no notation for NaN or infinity.
        if (std::isfinite(v))
            std::fprintf(m_out, "%.6f", v);
        else
            std::fputs("null", m_out);
    }
    void End() { std::fputc('\n', m_out); }

private:
    void Key(const char* key) {
        if (m_first)
            m_first = false;
        else
            std::fputc(',', m_out);
        // Array elements and the outermost value pass a null key and get just the comma logic.
        if (key) {
            Quote(key);
            std::fputc(':', m_out);
        }
    }
    void Open(const char* key, char c) {
        Key(key);
        std::fputc(c, m_out);
        m_first = true;
    }
    void Close(char c) {
        std::fputc(c, m_out);
        // The closed container was itself an element of its parent, so the next sibling needs a
        // comma: [[1],2].
        m_first = false;
    }
    void Quote(std::string_view text);

    std::FILE* m_out;
    bool m_first = true;
};

}  // namespace corvel_tool
