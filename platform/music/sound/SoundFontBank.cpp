/*
 * Loads instrument collections into one private FluidSynth instance and answers the preset lookups
 * of render synths from a sorted patch table. CFontStore knows a file by its key or its bytes and
 * checks its structure before FluidSynth reads it. CSoundFontBank builds a new Table from the base
 * font and the routes at each routing change, calling the store with its own mutex held, so the
 * lock order is bank, then store. A program selection on a render synth runs through RouterPreset
 * to Lookup, which takes no lock. Presets in a table belong to the store and stay valid only while
 * their font is loaded.
 */
#include "platform/music/sound/SoundFontBank.h"

#include <fluidsynth.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/music/sound/DlsCheck.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/DebugTrace.h"

namespace music {
namespace {

// The kind picks the structure check and decides how PatchOf splits a bank number.
enum class FontKind { SoundFont, Dls };

// Program selection during AttachRouter runs on the control thread; only the
// audio thread's lookups may advance the reclaim generation.
thread_local bool t_controlLookup = false;

void QuietLog(int, const char*, void*) {}

// The handlers are process-wide, so the initialiser of a static sets them once, whichever store
// comes first. C++ makes concurrent first callers wait for it.
void InstallQuietLog() {
    static const bool once = [] {
        // FluidSynth reports every failed loader attempt (a DLS file is "not a
        // SoundFont" first); our callers get a status code instead.
        for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, &QuietLog, nullptr);
        // The DLS reader complains about its own bookkeeping on repeated loads.
        g_log_set_handler(
            "libInstPatch",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                        G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        return true;
    }();
    (void)once;
}

// Reads at most 64 KiB at a time, so the file is never held whole beside the data. For 100000
// bytes it compares 65536, then 34464, then expects the end of the file.
bool SameContents(const std::string& path, const void* data, std::size_t size) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> chunk(1 << 16);
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n =
            std::fread(chunk.data(), 1, std::min(chunk.size(), size - at), f.get());
        // Zero bytes before `size` is reached means the file is shorter or unreadable. A short
        // read is no mismatch: only the n bytes that came are compared.
        if (n == 0 || std::memcmp(chunk.data(), bytes + at, n) != 0) return false;
        at += n;
    }
    // Without this a longer file that merely begins with the data would count as equal.
    return std::fgetc(f.get()) == EOF;
}

// Which file a path names, as far as telling it from others goes without reading it.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    // A file rewritten in place keeps its device and inode, so the size and this time are what
    // show the change.
    std::int64_t mtimeNs = 0;
    bool operator==(const FileKey&) const = default;
};

// stat follows symbolic links, so a link and its target get the same key. On failure the key is
// left as it was.
bool KeyOf(const std::string& path, FileKey* key) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    key->device = st.st_dev;
    key->inode = st.st_ino;
    key->size = static_cast<std::uint64_t>(st.st_size);
    key->mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool SameFiles(const std::string& a, const std::string& b) {
    using File = std::unique_ptr<FILE, int (*)(FILE*)>;
    File fa(std::fopen(a.c_str(), "rb"), &std::fclose),
        fb(std::fopen(b.c_str(), "rb"), &std::fclose);
    if (!fa || !fb) return false;
    std::vector<unsigned char> ca(1 << 16), cb(1 << 16);
    for (;;) {
        const std::size_t na = std::fread(ca.data(), 1, ca.size(), fa.get());
        const std::size_t nb = std::fread(cb.data(), 1, cb.size(), fb.get());
        if (na != nb || std::memcmp(ca.data(), cb.data(), na) != 0) return false;
        // Both reads gave the same count, so a short one means both files ended together. Files of
        // exactly 65536 bytes take a second round, which reads 0 from each and ends here.
        if (na < ca.size()) return true;
    }
}

// Turns FluidSynth's bank and program into a Patch. A DLS bank of 258 (1 * 256 + 2) becomes MSB 1,
// LSB 2. A sound font bank of 8 becomes MSB 8, LSB 0, and one of 130 (1 * 128 + 2) becomes MSB 1,
// LSB 2.
Patch PatchOf(FontKind kind, int bank, int program) {
    // Bank 128 holds the percussion kits. It has to be tested first, since the DLS split below
    // would mask 128 down to melodic bank 0.
    if (bank == 128) return MakePatch(true, 0, 0, static_cast<std::uint32_t>(program));
    const auto prog = static_cast<std::uint32_t>(program);
    const auto b = static_cast<std::uint32_t>(bank);
    // The DLS reader gives MSB * 256 + LSB; sound fonts give the MSB alone.
    if (kind == FontKind::Dls) return MakePatch(false, (b >> 8) & 0x7F, b & 0x7F, prog);
    if (b < 128) return MakePatch(false, b, 0, prog);
    return MakePatch(false, (b >> 7) & 0x7F, b & 0x7F, prog);
}

// Goes by the RIFF header, not the file name: bytes 0 to 3 are the tag, 4 to 7 a size that is not
// looked at here, 8 to 11 the form type. `kind` is written only on success.
bool ReadKind(const std::string& path, FontKind* kind) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    char head[12] = {};
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return false;
    if (std::memcmp(head, "RIFF", 4) != 0) return false;
    if (std::memcmp(head + 8, "sfbk", 4) == 0) {
        *kind = FontKind::SoundFont;
        return true;
    }
    if (std::memcmp(head + 8, "DLS ", 4) == 0) {
        *kind = FontKind::Dls;
        return true;
    }
    return false;
}

// FluidSynth's DLS reader trusts the file's sizes and references, and its sound
// font reader the Ogg streams of compressed samples: only a file whose structure
// holds gets to them. The file is mapped, so only what the check reads is read.
bool StructureHolds(const std::string& path, FontKind kind) {
    // Stays as the reason when the file cannot be opened, measured or mapped, since no check then
    // runs to replace it.
    std::string why = "unreadable";
    bool holds = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // An empty file is turned away here because mmap fails on a length of zero.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            const auto* bytes = static_cast<const std::uint8_t*>(map);
            holds = kind == FontKind::Dls ? CheckDlsStructure(bytes, size, &why)
                                          : CheckSoundFontStructure(bytes, size, &why);
            ::munmap(map, size);
        }
    }
    if (fd >= 0) ::close(fd);
    if (!holds)
        os::DebugTracef("instrument collection %s refused: %s\n", path.c_str(), why.c_str());
    return holds;
}

}  // namespace

// One loaded collection. Its id is the one FluidSynth gave, and callers use the same number as
// fontId.
struct CFontStore::Font {
    int id = -1;
    std::string path;
    FileKey key;                // of the file read
    std::vector<FileKey> also;  // other files found to hold the same bytes
    FontKind kind = FontKind::SoundFont;
    // Filled once at load, so GetInstruments can answer without walking the FluidSynth font.
    std::vector<InstrumentInfo> instruments;
    int memoryFd = -1;  // the in-memory file a font from LoadBytes is read from
};

// Not changed once published, which is what lets the audio thread read it without a lock.
struct CSoundFontBank::Table {
    std::uint64_t generation = 0;
    std::vector<std::pair<Patch, fluid_preset_t*>> entries;  // sorted by patch

    // The binary search relies on entries being sorted with one entry per patch, as PublishLocked
    // builds them.
    fluid_preset_t* Find(Patch p) const {
        auto it = std::lower_bound(entries.begin(), entries.end(), p,
                                   [](const auto& e, Patch v) { return e.first < v; });
        return (it != entries.end() && it->first == p) ? it->second : nullptr;
    }
};

// The static keeps a reference of its own, so the shared store stays when the last bank using it
// goes.
std::shared_ptr<CFontStore> CFontStore::Shared() {
    static std::shared_ptr<CFontStore> store = std::make_shared<CFontStore>();
    return store;
}

// The loader synth serves only to hold fonts. With dynamic sample loading off, samples are read
// along with the font and not when a preset is first selected. If FluidSynth gives no settings or
// no synth, m_loader stays null and LoadFile reports E_OUTOFMEMORY.
CFontStore::CFontStore()
    : m_settings(nullptr,
                 [](void* s) { delete_fluid_settings(static_cast<fluid_settings_t*>(s)); }),
      m_loader(nullptr, &delete_fluid_synth) {
    InstallQuietLog();
    fluid_settings_t* settings = new_fluid_settings();
    m_settings.reset(settings);
    if (settings) {
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
        fluid_settings_setint(settings, "synth.polyphony", 1);
        m_loader.reset(new_fluid_synth(settings));
    }
}

// The loader goes first, so FluidSynth drops its fonts before the in-memory files behind them are
// closed. The settings go last, being declared before the loader.
CFontStore::~CFontStore() {
    m_loader.reset();
    for (const auto& f : m_fonts)
        if (f->memoryFd >= 0) ::close(f->memoryFd);
}

// Tries the cheapest test first: the key, then a byte comparison with loaded fonts of equal size,
// then a real load. The mutex is held throughout, so two threads cannot load the same file twice.
// `fontId` stays -1 on any failure past the null check.
HRESULT CFontStore::LoadFile(const std::string& path, int* fontId) {
    if (!fontId) return E_POINTER;
    *fontId = -1;
    std::lock_guard lock(m_mutex);
    if (!m_loader) return E_OUTOFMEMORY;
    // The same file under any name is known by its key, without reading it.
    FileKey key;
    if (!KeyOf(path, &key)) return E_FAIL;
    for (const auto& f : m_fonts)
        if (f->key == key || std::find(f->also.begin(), f->also.end(), key) != f->also.end()) {
            *fontId = f->id;
            return S_OK;
        }
    FontKind kind;
    if (!ReadKind(path, &kind)) return E_FAIL;
    // The same collection may have come in from a stream before (a copy in memory):
    // share it rather than hold its samples twice.
    for (const auto& f : m_fonts)
        if (f->key.size == key.size && SameFiles(f->path, path)) {
            // Remembering this key lets the next load of the same file succeed on the key alone.
            f->also.push_back(key);
            *fontId = f->id;
            return S_OK;
        }
    if (!StructureHolds(path, kind)) return E_FAIL;
    // Locked samples spare a live performance page faults; an offline render (the
    // simulated clock) is spared locking a hundred megabytes it reads once.
    fluid_settings_setint(static_cast<fluid_settings_t*>(m_settings.get()), "synth.lock-memory",
                          os::CurrentClockKind() == os::ClockKind::Wall ? 1 : 0);
    const int id = fluid_synth_sfload(m_loader.get(), path.c_str(), 0);
    if (id == FLUID_FAILED) return E_FAIL;
    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(m_loader.get(), id);
    if (!sfont) return E_FAIL;
    auto font = std::make_unique<Font>();
    font->id = id;
    font->path = path;
    font->kind = kind;
    font->key = key;
    // A FluidSynth font has a single iteration cursor, so this walk and the one in Presets both
    // need m_mutex.
    fluid_sfont_iteration_start(sfont);
    while (fluid_preset_t* p = fluid_sfont_iteration_next(sfont)) {
        InstrumentInfo info;
        info.patch = PatchOf(kind, fluid_preset_get_banknum(p), fluid_preset_get_num(p));
        const char* name = fluid_preset_get_name(p);
        // The name may be null, and a std::string must not be built from a null pointer.
        info.name = name ? name : "";
        font->instruments.push_back(std::move(info));
    }
    // A collection without presets could answer no patch, so it is unloaded again and counts as a
    // failure.
    if (font->instruments.empty()) {
        fluid_synth_sfunload(m_loader.get(), id, 0);
        return E_FAIL;
    }
    m_fonts.push_back(std::move(font));
    *fontId = id;
    return S_OK;
}

// Shares a loaded font with the same bytes if there is one. Otherwise it copies the data into an
// in-memory file and passes the path of that to LoadFile.
HRESULT CFontStore::LoadBytes(const void* data, std::size_t size, int* fontId) {
    if (!fontId) return E_POINTER;
    *fontId = -1;
    // 12 bytes is the header ReadKind needs, so anything shorter could not be recognised.
    if (!data || size < 12) return E_FAIL;
    // The same collection may already be loaded from its file (the system GM font
    // is both the synthesizer's base and the loader's GM collection): share it.
    std::vector<std::pair<int, std::string>> sameSize;
    {
        // Only ids and paths are copied under the lock. The slow file comparison then runs without
        // holding up other users of the store.
        std::lock_guard lock(m_mutex);
        for (const auto& f : m_fonts)
            if (f->key.size == size) sameSize.emplace_back(f->id, f->path);
    }
    for (const auto& [id, path] : sameSize)
        if (SameContents(path, data, size)) {
            *fontId = id;
            return S_OK;
        }
    // FluidSynth and its DLS reader want a path: an anonymous in-memory file gives one.
    const int fd = ::memfd_create("corvel-collection", MFD_CLOEXEC);
    if (fd < 0) return E_FAIL;
    const auto* p = static_cast<const char*>(data);
    std::size_t left = size;
    while (left) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            return E_FAIL;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Opening this path gives a new file position at the start, so the one left at the end by the
    // writes does not matter.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // LoadFile locks m_mutex itself, and std::mutex is not recursive, so the lock is taken only
    // after this call.
    const HRESULT hr = LoadFile(path, fontId);
    std::lock_guard lock(m_mutex);
    // The descriptor lives as long as the font read from it; a font found loaded
    // already does not need it.
    for (const auto& f : m_fonts)
        if (SUCCEEDED(hr) && f->id == *fontId && f->path == path && f->memoryFd < 0) {
            // From here the font owns the descriptor, and Unload or the destructor closes it. The
            // path test holds only for a font read through this very descriptor.
            f->memoryFd = fd;
            return hr;
        }
    ::close(fd);
    return hr;
}

// An unknown id is ignored. FluidSynth lets go of the font before its in-memory file is closed.
void CFontStore::Unload(int fontId) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_fonts.begin(), m_fonts.end(),
                           [&](const std::unique_ptr<Font>& f) { return f->id == fontId; });
    if (it == m_fonts.end()) return;
    if (m_loader) fluid_synth_sfunload(m_loader.get(), fontId, 0);
    if ((*it)->memoryFd >= 0) ::close((*it)->memoryFd);
    m_fonts.erase(it);
}

HRESULT CFontStore::GetInstruments(int fontId, std::vector<InstrumentInfo>* out) const {
    if (!out) return E_POINTER;
    std::lock_guard lock(m_mutex);
    for (const auto& f : m_fonts)
        if (f->id == fontId) {
            *out = f->instruments;
            return S_OK;
        }
    return E_INVALIDARG;
}

// Builds the whole preset list and takes the first match in file order, so it is for control
// threads. `patch` must already be normalised to compare equal.
fluid_preset_t* CFontStore::FindPreset(int fontId, Patch patch) const {
    for (const auto& e : Presets(fontId))
        if (e.first == patch) return e.second;
    return nullptr;
}

// An unknown font gives an empty list, which SetBaseFont takes as a sign that the id is wrong.
std::vector<std::pair<Patch, fluid_preset_t*>> CFontStore::Presets(int fontId) const {
    std::vector<std::pair<Patch, fluid_preset_t*>> out;
    std::lock_guard lock(m_mutex);
    if (!m_loader) return out;
    fluid_sfont_t* sfont = fluid_synth_get_sfont_by_id(m_loader.get(), fontId);
    if (!sfont) return out;
    for (const auto& f : m_fonts) {
        if (f->id != fontId) continue;
        fluid_sfont_iteration_start(sfont);
        while (fluid_preset_t* p = fluid_sfont_iteration_next(sfont))
            out.emplace_back(PatchOf(f->kind, fluid_preset_get_banknum(p), fluid_preset_get_num(p)),
                             p);
    }
    return out;
}

CSoundFontBank::CSoundFontBank(std::shared_ptr<CFontStore> store)
    : m_store(std::move(store)), m_table(std::make_unique<Table>()) {}

CSoundFontBank::~CSoundFontBank() = default;

// The source is looked up before anything changes, so a failed call leaves routes and table alone.
// Repeated routes of one patch pile up, and Unroute uncovers the one beneath.
HRESULT CSoundFontBank::Route(Patch patch, int fontId, Patch source) {
    patch = NormalisePatch(patch);
    source = NormalisePatch(source);
    if (!m_store->FindPreset(fontId, source)) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    m_routes.push_back({patch, fontId, source});
    PublishLocked();
    return S_OK;
}

void CSoundFontBank::Unroute(Patch patch, int fontId) {
    patch = NormalisePatch(patch);
    std::lock_guard lock(m_mutex);
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it)
        if (it->patch == patch && it->fontId == fontId) {
            // The base of a reverse iterator lies one past its element. With routes A, B, C and
            // `it` at B, it.base() is C and std::next(it).base() is B, the one to erase.
            m_routes.erase(std::next(it).base());
            break;
        }
    PublishLocked();
}

// A negative id skips the check and takes the base font away.
HRESULT CSoundFontBank::SetBaseFont(int fontId) {
    if (fontId >= 0 && m_store->Presets(fontId).empty()) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    m_baseFont = fontId;
    PublishLocked();
    return S_OK;
}

int CSoundFontBank::BaseFont() const {
    std::lock_guard lock(m_mutex);
    return m_baseFont;
}

// The caller holds m_mutex. The table is built afresh from m_baseFont and m_routes, and a route
// whose preset is no longer found is left out.
void CSoundFontBank::PublishLocked() {
    auto table = std::make_unique<Table>();
    std::vector<std::pair<Patch, fluid_preset_t*>> all;
    if (m_baseFont >= 0) all = m_store->Presets(m_baseFont);
    // Later entries win: routes in download order after the base font.
    for (const RouteEntry& r : m_routes)
        if (fluid_preset_t* p = m_store->FindPreset(r.fontId, r.source))
            all.emplace_back(r.patch, p);
    // The sort must be stable, because the merge below keeps the last entry of each patch. If the
    // base font gives X for a patch and a route gives Y, they stay in the order X, Y, and Y
    // replaces X.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& e : all) {
        if (!table->entries.empty() && table->entries.back().first == e.first)
            table->entries.back().second = e.second;
        else
            table->entries.push_back(e);
    }
    m_table.PublishLocked(std::move(table));
}

void CSoundFontBank::ReclaimTables() {
    std::lock_guard lock(m_mutex);
    m_table.ReclaimLocked();
}

std::uint64_t CSoundFontBank::Generation() const {
    const Table* t = m_table.Load();
    return t ? t->generation : 0;
}

// Packs a patch's bank into the one number FluidSynth passes around, and Lookup unpacks it. MSB 1
// and LSB 2 give 130; a drum patch in bank 0 gives 16384.
int CSoundFontBank::BankKey(Patch patch) {
    // Below 2^14 for melodic banks; the drum flag sits above them.
    return ((patch & kDrumBit) ? (1 << 14) : 0) | static_cast<int>(((patch >> 16) & 0x7F) << 7) |
           static_cast<int>((patch >> 8) & 0x7F);
}

// Tries the exact bank, then bank 0 with the same program, then kit 0 for drums. Melodic program
// 24 in bank 8 can fall back to program 24 in bank 0. If that is missing too, the answer is null,
// not another instrument.
fluid_preset_t* CSoundFontBank::Lookup(int bankKey, int program) const {
    const Table* table = m_table.Load();
    if (!table) return nullptr;
    const bool drum = (bankKey & (1 << 14)) != 0;
    const Patch exact =
        MakePatch(drum, (bankKey >> 7) & 0x7F, bankKey & 0x7F, static_cast<std::uint32_t>(program));
    fluid_preset_t* p = table->Find(exact);
    if (!p) p = table->Find(MakePatch(drum, 0, 0, static_cast<std::uint32_t>(program)));
    if (!p && drum) p = table->Find(MakePatch(true, 0, 0, 0));
    // Comes after the last use of the table, since reporting it read is what allows older tables
    // to be freed.
    if (!t_controlLookup) m_table.ReportRead(*table);
    return p;
}

namespace {

const char* RouterName(fluid_sfont_t*) {
    return "router";
}

// FluidSynth calls this when a program is selected on the router. The font's data pointer is the
// bank itself, so the bank must outlive the synths it is attached to.
fluid_preset_t* RouterPreset(fluid_sfont_t* sfont, int bank, int program) {
    auto* bank_ = static_cast<const CSoundFontBank*>(fluid_sfont_get_data(sfont));
    return bank_ ? bank_->Lookup(bank, program) : nullptr;
}

// The router lists no presets of its own; they can only be asked for by bank and program.
void RouterIterStart(fluid_sfont_t*) {}
fluid_preset_t* RouterIterNext(fluid_sfont_t*) {
    return nullptr;
}

// Frees the router font alone, since the presets it handed out belong to the store. Returning 0
// tells FluidSynth that the font is gone.
int RouterFree(fluid_sfont_t* sfont) {
    delete_fluid_sfont(sfont);
    return 0;
}

}  // namespace

int CSoundFontBank::AttachRouter(fluid_synth_t* renderSynth) {
    fluid_sfont_t* router =
        new_fluid_sfont(&RouterName, &RouterPreset, &RouterIterStart, &RouterIterNext, &RouterFree);
    if (!router) return -1;
    // Set before the font is added, because adding it makes the synth select programs at once, and
    // those lookups need the bank.
    fluid_sfont_set_data(router, this);
    t_controlLookup = true;
    const int id = fluid_synth_add_sfont(renderSynth, router);
    t_controlLookup = false;
    if (id == FLUID_FAILED) {
        // A failed add leaves the router with this function, so it is deleted here. After a
        // successful add the synth owns it and ends it through RouterFree.
        delete_fluid_sfont(router);
        return -1;
    }
    return id;
}

}  // namespace music
