/*
 * Reads the XML text of an audio path configuration, checks it and offers the result through a
 * loadable object. ParseDescriptor and Load both go through ReadConfig, which hands the stream's
 * bytes to ParseAudioPathConfig. The parser fills a local structure and moves it out once the
 * whole text has passed, so a rejected file leaves no partial configuration behind. An object
 * starts out with an empty configuration, and Config gives useful data after a successful Load. A
 * static initializer registers the class so that it can be created by its class identifier.
 */
#include "platform/music/files/AudioPathConfig.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/files/Streams.h"
#include "platform/os/XmlScan.h"

namespace music {
namespace {

// A limit on the count, so channel numbers end at 65535 while Channels itself may be 65536.
constexpr DWORD kMaxChannels = 65536;
constexpr std::size_t kMaxBuffers = 64;
constexpr std::size_t kMaxEffects = 16;
constexpr std::size_t kMaxConfigBytes = 1 << 20;

// Accepts a decimal number that fills the whole string and lies in [lo, hi]; *out is untouched on
// failure.
bool ParseNumber(const char* s, long long lo, long long hi, long long* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    // Trailing characters leave end short of the terminator. A number too big for long long comes
    // back clamped to its limit, which the range check then refuses for the bounds used here.
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// "0-15, 32,40-47": ranges, each kept once, sorted and merged where they touch,
// in one pass over the text (n log n for the sort), whatever its size.
bool ParseRanges(const std::string& text, std::vector<std::pair<DWORD, DWORD>>* out) {
    // Ranges are gathered here first and reach *out once all parts have parsed. *out must come in
    // empty, since the merge below extends its last element.
    std::vector<std::pair<DWORD, DWORD>> ranges;
    std::size_t pos = 0;
    for (;;) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::size_t from = text.find_first_not_of(' ', pos);
        std::size_t to = comma;
        // An empty or blank part, as after a trailing comma, becomes an empty string, which
        // ParseNumber refuses; "0-3," is therefore an error.
        if (from == std::string::npos || from > to) from = to;
        while (to > from && text[to - 1] == ' ') --to;
        const std::string part = text.substr(from, to - from);
        // The first dash splits the part, so "-5" has an empty left side and fails instead of
        // being read as a negative number.
        const std::size_t dash = part.find('-');
        long long a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!ParseNumber(part.c_str(), 0, kMaxChannels - 1, &a)) return false;
            b = a;
        } else if (!ParseNumber(part.substr(0, dash).c_str(), 0, kMaxChannels - 1, &a) ||
                   !ParseNumber(part.substr(dash + 1).c_str(), 0, kMaxChannels - 1, &b) || b < a) {
            return false;
        }
        ranges.emplace_back(static_cast<DWORD>(a), static_cast<DWORD>(b));
        if (comma == text.size()) break;
        pos = comma + 1;
    }
    // The merge compares a range with the last one kept only, which is enough when they are
    // ordered by first channel.
    std::sort(ranges.begin(), ranges.end());
    for (const auto& r : ranges) {
        // The + 1 joins neighbours as well as overlaps. "4-7,0-3,6" sorts to 0-3, 4-7, 6-6: 4 <= 3
        // + 1 extends the first to 0-7, and 6-6 disappears into it.
        if (!out->empty() && r.first <= out->back().second + 1)
            out->back().second = std::max(out->back().second, r.second);
        else
            out->push_back(r);
    }
    return !out->empty();
}

// Two digits make one byte, high half first, in either letter case: "0aFF" gives 10 and 255. Empty
// text is valid and gives no bytes; the most is 4096 bytes. A bad digit leaves the bytes before it
// in *out, so callers drop *out on failure.
bool ParseHex(const char* s, std::vector<std::uint8_t>* out) {
    const std::size_t n = std::strlen(s);
    if (n % 2 || n > 2 * 4096) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < n; i += 2) {
        const int h = nibble(s[i]), l = nibble(s[i + 1]);
        if (h < 0 || l < 0) return false;
        out->push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return true;
}

// Lets a check store its message and return in one statement; error may be null.
HRESULT Fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return DMUS_E_INVALIDFILE;
}

}  // namespace

// On failure *out is an empty configuration, not its earlier content, except when out itself is
// null.
HRESULT ParseAudioPathConfig(const std::string& xml, AudioPathConfigData* out, std::string* error) {
    if (!out) return E_POINTER;
    *out = {};
    // Runs on the raw text, ahead of building the document tree.
    if (os::XmlHasOverfullTag(xml)) return Fail(error, "a tag with too many attributes");
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        return Fail(error, "not well-formed XML");
    const tinyxml2::XMLElement* root = doc.FirstChildElement("AudioPathConfig");
    if (!root) return Fail(error, "no AudioPathConfig element");
    AudioPathConfigData data;
    // Zero stands for an absent attribute, which is unambiguous because a given Channels must be
    // at least 1.
    long long channels = 0;
    if (const char* c = root->Attribute("Channels")) {
        if (!ParseNumber(c, 1, kMaxChannels, &channels)) return Fail(error, "bad Channels");
    }
    DWORD highest = 0;
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e;
         e = e->NextSiblingElement()) {
        const bool mixin = std::strcmp(e->Name(), "MixinBuffer") == 0;
        // Elements of other names are skipped, not refused.
        if (!mixin && std::strcmp(e->Name(), "Buffer") != 0) continue;
        if (data.buffers.size() == kMaxBuffers) return Fail(error, "too many buffers");
        BufferConfig b;
        b.mixin = mixin;
        // Read before the other attributes because their error messages quote it.
        b.name = e->Attribute("Name") ? e->Attribute("Name") : "";
        long long v = 0;
        if (const char* vol = e->Attribute("Volume")) {
            if (!ParseNumber(vol, -9600, 0, &v)) return Fail(error, "bad Volume of " + b.name);
            b.volume = static_cast<LONG>(v);
        }
        // Channels, sends and reverb belong to ordinary buffers; on a MixinBuffer these attributes
        // are ignored.
        if (!mixin) {
            const char* pch = e->Attribute("PChannels");
            if (!pch || !ParseRanges(pch, &b.pchannels))
                return Fail(error, "bad PChannels of " + b.name);
            for (const auto& r : b.pchannels) highest = std::max(highest, r.second);
            if (const char* send = e->Attribute("Send")) b.send = send;
            if (const char* r = e->Attribute("Reverb")) {
                // strcmp gives nonzero for a difference, so the test holds when the text equals
                // none of the four accepted spellings.
                if (std::strcmp(r, "1") && std::strcmp(r, "0") && std::strcmp(r, "true") &&
                    std::strcmp(r, "false"))
                    return Fail(error, "bad Reverb of " + b.name);
                b.reverb = !std::strcmp(r, "1") || !std::strcmp(r, "true");
            }
            if (const char* sv = e->Attribute("SendVolume")) {
                if (!ParseNumber(sv, -9600, 0, &v))
                    return Fail(error, "bad SendVolume of " + b.name);
                b.sendVolume = static_cast<LONG>(v);
            }
        }
        for (const tinyxml2::XMLElement* fx = e->FirstChildElement("Effect"); fx;
             fx = fx->NextSiblingElement("Effect")) {
            if (b.effects.size() == kMaxEffects)
                return Fail(error, "too many effects in " + b.name);
            EffectConfig ec;
            const char* clsid = fx->Attribute("CLSID");
            if (!clsid || !com::ParseGuid(clsid, &ec.clsid))
                return Fail(error, "bad effect CLSID in " + b.name);
            ec.name = fx->Attribute("Name") ? fx->Attribute("Name") : "";
            if (const char* d = fx->Attribute("Data")) {
                if (!ParseHex(d, &ec.data)) return Fail(error, "bad effect Data in " + b.name);
                // Tells Data="" (present, no bytes) from a missing attribute; the byte vector is
                // empty in both cases.
                ec.hasData = true;
            }
            b.effects.push_back(std::move(ec));
        }
        data.buffers.push_back(std::move(b));
    }
    // Mix-ins alone are not enough: at least one ordinary buffer must exist.
    if (data.buffers.empty() || std::none_of(data.buffers.begin(), data.buffers.end(),
                                             [](const BufferConfig& b) { return !b.mixin; }))
        return Fail(error, "no Buffer element");
    // Without Channels the count follows from the highest channel listed: PChannels "0-15,32"
    // gives 33. With Channels="32" the same list is refused below, as 32 is past the last channel,
    // 31.
    data.channels = channels ? static_cast<DWORD>(channels) : highest + 1;
    if (highest >= data.channels) return Fail(error, "PChannels beyond Channels");
    // A channel may play through several buffers (a dry one and one with a capture
    // filter, say): they are numbered per channel in file order. Sends name mix-in
    // buffers of this file.
    for (const BufferConfig& a : data.buffers)
        if (!a.send.empty() &&
            std::none_of(data.buffers.begin(), data.buffers.end(),
                         [&](const BufferConfig& m) { return m.mixin && m.name == a.send; }))
            return Fail(error, "Send of " + a.name + " names no MixinBuffer");
    *out = std::move(data);
    return S_OK;
}

namespace {

// Content comes from Load; the descriptor is kept apart from it, so naming the object does not
// change its configuration.
class CAudioPathConfig final
    : public com::ComObject<IDirectMusicObject, IPersistStream, IAudioPathConfigData> {
public:
    CAudioPathConfig() {
        std::memset(&m_desc, 0, sizeof m_desc);
        m_desc.dwSize = sizeof m_desc;
        m_desc.dwValidData = DMUS_OBJ_CLASS;
        m_desc.guidClass = CLSID_DirectMusicAudioPathConfig;
    }

    // The reference is to the member that Load overwrites, so a later Load changes what its holder
    // sees.
    const AudioPathConfigData& Config() override { return m_config; }

    HRESULT GetDescriptor(DMUS_OBJECTDESC* pDesc) override {
        if (!pDesc) return E_POINTER;
        *pDesc = m_desc;
        return S_OK;
    }
    // Merges the fields flagged valid into the stored descriptor. The class is not among the
    // fields taken, so it stays what the constructor set.
    HRESULT SetDescriptor(DMUS_OBJECTDESC* pDesc) override {
        if (!pDesc) return E_POINTER;
        const DWORD v = pDesc->dwValidData &
                        (DMUS_OBJ_OBJECT | DMUS_OBJ_NAME | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH);
        if (v & DMUS_OBJ_OBJECT) m_desc.guidObject = pDesc->guidObject;
        if (v & DMUS_OBJ_NAME) std::memcpy(m_desc.wszName, pDesc->wszName, sizeof m_desc.wszName);
        if (v & DMUS_OBJ_FILENAME)
            std::memcpy(m_desc.wszFileName, pDesc->wszFileName, sizeof m_desc.wszFileName);
        // The arrays are copied whole, so termination is forced here whatever the caller passed.
        m_desc.wszName[DMUS_MAX_NAME - 1] = 0;
        m_desc.wszFileName[DMUS_MAX_FILENAME - 1] = 0;
        m_desc.dwValidData |= v;
        return S_OK;
    }
    // Parses the whole configuration just to prove the stream valid, then discards it. The object
    // itself is unchanged, and the descriptor reports the class alone.
    HRESULT ParseDescriptor(IStream* pStream, DMUS_OBJECTDESC* pDesc) override {
        if (!pStream || !pDesc) return E_POINTER;
        AudioPathConfigData data;
        const HRESULT hr = ReadConfig(pStream, &data);
        if (FAILED(hr)) return hr;
        // The caller's dwSize is saved across the clearing and put back.
        const DWORD size = pDesc->dwSize;
        std::memset(pDesc, 0, sizeof *pDesc);
        pDesc->dwSize = size;
        pDesc->dwValidData = DMUS_OBJ_CLASS;
        pDesc->guidClass = CLSID_DirectMusicAudioPathConfig;
        return S_OK;
    }

    HRESULT GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = CLSID_DirectMusicAudioPathConfig;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override {
        if (!pStm) return E_POINTER;
        AudioPathConfigData data;
        const HRESULT hr = ReadConfig(pStm, &data);
        if (FAILED(hr)) return hr;
        // Reached after a successful parse, so a failed Load keeps the previous configuration.
        m_config = std::move(data);
        m_desc.dwValidData |= DMUS_OBJ_LOADED;
        return S_OK;
    }
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

private:
    static HRESULT ReadConfig(IStream* s, AudioPathConfigData* out) {
        std::vector<std::uint8_t> bytes;
        const HRESULT hr = ReadStreamToEnd(s, &bytes, kMaxConfigBytes);
        // Running out of memory while reading is reported as an invalid file.
        if (hr == E_OUTOFMEMORY) return DMUS_E_INVALIDFILE;
        if (FAILED(hr)) return hr;
        return ParseAudioPathConfig(std::string(bytes.begin(), bytes.end()), out);
    }

    AudioPathConfigData m_config;
    DMUS_OBJECTDESC m_desc;
};

// The initializer exists for its side effect: registration happens during static initialization.
const bool kRegistered = [] {
    com::RegisterBuiltinClass(CLSID_DirectMusicAudioPathConfig,
                              &com::CreateInstanceOf<CAudioPathConfig>);
    return true;
}();

}  // namespace
}  // namespace music
