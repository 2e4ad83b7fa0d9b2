/*
 * Runs a registration script, either writing the keys and values it describes or removing them.
 * The text goes through three stages: %NAME% markers are replaced, a recursive parser builds a
 * tree of keys, and that tree is walked with paths joined by backslashes. The first two stages
 * finish before the registry is touched, so an unknown marker or a syntax error changes nothing.
 * The mode on each key decides what is cleared when registering and what survives unregistering.
 */
#include "platform/com/RegistryScript.h"

#include <cctype>
#include <memory>

#include "platform/com/Registry.h"
#include "platform/os/Text.h"

namespace com {
namespace {

struct ScriptValue {
    std::string name;  // empty: the key's default value
    std::string data;
};

struct ScriptKey {
    // Normal merges into an existing key, and ForceRemove clears the key before writing it.
    // Unregistering deletes both whole, but keeps a NoRemove key and goes on to its contents.
    // Delete removes the key in either direction.
    enum class Mode { Normal, ForceRemove, NoRemove, Delete } mode = Mode::Normal;
    std::string name;
    // Tells a default value of empty text from no default at all.
    bool hasDefault = false;
    std::string defaultData;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> keys;
};

// Replaces %NAME% with its value escaped for a single-quoted string.
bool Expand(std::string_view in, const ScriptReplacements& reps, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        const std::size_t end = in.find('%', i + 1);
        if (end == std::string_view::npos) return false;
        const std::string_view name = in.substr(i + 1, end - i - 1);
        // Moves to the closing '%', which the loop's own increment then steps over.
        i = end;
        // "%%" stands for one percent sign.
        if (name.empty()) {
            out->push_back('%');
            continue;
        }
        bool found = false;
        for (const auto& [k, v] : reps) {
            if (!os::EqualsNoCase(k, name)) continue;
            for (char c : v) {
                out->push_back(c);
                // Doubling the quote keeps a value such as O'Neil from ending the quoted string it
                // is placed in; Quoted turns the pair back into one. Inserted text is not scanned
                // again for markers.
                if (c == '\'') out->push_back('\'');
            }
            found = true;
            break;
        }
        if (!found) return false;
    }
    return true;
}

// Each reading method advances m_pos past what it accepts and returns false on bad syntax. There
// is no backtracking, so the first false ends the whole parse.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    bool ParseRoots(std::vector<ScriptKey>* roots) {
        while (true) {
            Skip();
            if (m_pos >= m_text.size()) return true;
            ScriptKey root;
            if (!Token(&root.name)) return false;
            // A root such as HKCR is shared by many components, so unregistering must go into it
            // and never delete it whole.
            root.mode = ScriptKey::Mode::NoRemove;
            Skip();
            if (!Eat('{') || !ParseBlock(&root)) return false;
            roots->push_back(std::move(root));
        }
    }

private:
    void Skip() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }
    // Leading space is skipped even when the character does not match, so callers can test for
    // optional parts one after another.
    bool Eat(char c) {
        Skip();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Appends to out without clearing it, so callers pass an empty string. Inside the quotes a
    // doubled quote is one character: 'it''s' gives it's. Text that ends before the closing quote
    // fails.
    bool Quoted(std::string* out) {
        ++m_pos;  // the opening quote
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c != '\'') {
                out->push_back(c);
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '\'') {
                out->push_back('\'');
                ++m_pos;
                continue;
            }
            return true;
        }
        return false;
    }
    // A bare word or a quoted string.
    bool Token(std::string* out) {
        out->clear();
        Skip();
        if (m_pos >= m_text.size()) return false;
        if (m_text[m_pos] == '\'') return Quoted(out);
        // "{...}" with no space inside is a name (a class identifier), not a block.
        if (m_text[m_pos] == '{') {
            std::size_t end = m_pos + 1;
            while (end < m_text.size() && m_text[end] != '}' &&
                   !std::isspace(static_cast<unsigned char>(m_text[end])))
                ++end;
            // Empty braces, a space before the closing brace or the end of the text all fail. On
            // success the braces stay part of the name.
            if (end == m_pos + 1 || end >= m_text.size() || m_text[end] != '}') return false;
            *out = std::string(m_text.substr(m_pos, end + 1 - m_pos));
            m_pos = end + 1;
            return true;
        }
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == '{' || c == '}' ||
                c == '\'')
                break;
            out->push_back(c);
            ++m_pos;
        }
        // Stopping at once on a character such as '=' or '}' leaves the word empty, which is an
        // error where a name is expected.
        return !out->empty();
    }
    // "= s 'text'" or "= d 123"; the '=' is already taken.
    bool Value(std::string* data) {
        std::string type;
        if (!Token(&type)) return false;
        Skip();
        if (os::EqualsNoCase(type, "s")) {
            // The quote is required, so a bare word after s is refused.
            if (m_pos >= m_text.size() || m_text[m_pos] != '\'') return false;
            data->clear();
            return Quoted(data);
        }
        if (os::EqualsNoCase(type, "d")) {
            std::string num;
            if (!Token(&num)) return false;
            char* end = nullptr;
            // Base 0 accepts decimal, 0x and leading-zero octal forms. The number is stored as
            // decimal text, so 0x10 is written as 16.
            const unsigned long v = std::strtoul(num.c_str(), &end, 0);
            if (!end || *end) return false;
            *data = std::to_string(v);
            return true;
        }
        return false;
    }
    // Entered with the opening brace already taken, and returns after eating the matching one.
    // Text that ends inside a block fails at the next Token.
    bool ParseBlock(ScriptKey* key) {
        while (true) {
            if (Eat('}')) return true;
            std::string word;
            if (!Token(&word)) return false;
            if (os::EqualsNoCase(word, "val")) {
                ScriptValue v;
                if (!Token(&v.name) || !Eat('=') || !Value(&v.data)) return false;
                key->values.push_back(std::move(v));
                continue;
            }
            ScriptKey sub;
            if (os::EqualsNoCase(word, "ForceRemove"))
                sub.mode = ScriptKey::Mode::ForceRemove;
            else if (os::EqualsNoCase(word, "NoRemove"))
                sub.mode = ScriptKey::Mode::NoRemove;
            else if (os::EqualsNoCase(word, "Delete"))
                sub.mode = ScriptKey::Mode::Delete;
            else
                sub.name = word;
            // A mode word leaves the name empty, so the name is read next; a plain word was
            // already the name.
            if (sub.name.empty() && !Token(&sub.name)) return false;
            if (Eat('=')) {
                if (!Value(&sub.defaultData)) return false;
                sub.hasDefault = true;
            }
            // The default value comes before the block, and both are optional. Each nested block
            // is one recursive call.
            if (Eat('{') && !ParseBlock(&sub)) return false;
            key->keys.push_back(std::move(sub));
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Root keys by either spelling.
std::string RootName(const std::string& name) {
    if (os::EqualsNoCase(name, "HKEY_CLASSES_ROOT")) return "HKCR";
    if (os::EqualsNoCase(name, "HKEY_LOCAL_MACHINE")) return "HKLM";
    if (os::EqualsNoCase(name, "HKEY_CURRENT_USER")) return "HKCU";
    return name;
}

bool Register(const ScriptKey& k, const std::string& path) {
    using Mode = ScriptKey::Mode;
    if (k.mode == Mode::Delete) {
        // The result is ignored because a missing key is already the wanted state. Nothing listed
        // under a Delete key is applied.
        reg::DeleteTree(path);
        return true;
    }
    // Must come before CreateKey, or it would remove the key just made.
    if (k.mode == Mode::ForceRemove) reg::DeleteTree(path);
    if (FAILED(reg::CreateKey(path))) return false;
    if (k.hasDefault && FAILED(reg::SetValue(path, "", k.defaultData))) return false;
    for (const ScriptValue& v : k.values)
        if (FAILED(reg::SetValue(path, v.name, v.data))) return false;
    // Parents are written before their subkeys, and the first failure ends the walk.
    for (const ScriptKey& sub : k.keys)
        if (!Register(sub, path + "\\" + sub.name)) return false;
    return true;
}

void Unregister(const ScriptKey& k, const std::string& path) {
    // Deleting the tree takes every subkey with it, including ones the script does not list, so
    // there is no need to go deeper.
    if (k.mode != ScriptKey::Mode::NoRemove) {
        reg::DeleteTree(path);
        return;
    }
    // A key that stays loses only its listed subkeys and named values, and results are ignored so
    // that a partly registered component can still be removed.
    for (const ScriptKey& sub : k.keys) Unregister(sub, path + "\\" + sub.name);
    for (const ScriptValue& v : k.values) reg::DeleteValue(path, v.name);
}

}  // namespace

HRESULT RunRegistryScript(std::string_view script, const ScriptReplacements& replacements,
                          bool bRegister) {
    std::string text;
    if (!Expand(script, replacements, &text)) return E_INVALIDARG;
    std::vector<ScriptKey> roots;
    if (!Parser(text).ParseRoots(&roots)) return E_INVALIDARG;
    for (const ScriptKey& root : roots) {
        const std::string path = RootName(root.name);
        if (bRegister) {
            // Unregistering has no such exit: it goes through every root and reports success.
            if (!Register(root, path)) return SELFREG_E_CLASS;
        } else {
            Unregister(root, path);
        }
    }
    return S_OK;
}

}  // namespace com
