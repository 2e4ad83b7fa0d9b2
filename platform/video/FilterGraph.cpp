/*
 * Plays a media file through a GStreamer playbin behind filter graph interfaces. RenderFile comes
 * first: it builds the pipeline, cues the first picture and starts a worker thread. Run, Pause,
 * Stop and SetPositions then only queue commands, which the worker applies in order, so callers
 * don't wait for state changes or seeks. m_mx guards the queue and the playback bookkeeping,
 * m_mxWindow the window's settings; GetState waits for the queue to drain before it asks the
 * pipeline.
 */
#include "platform/video/FilterGraph.h"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/os/Text.h"
#include "platform/video/XChildWindow.h"

namespace video {
namespace {

// Positions outside are in units of 100 ns and GStreamer's in ns: one second is 10,000,000 here
// and 1,000,000,000 there.
constexpr LONGLONG kNsPer100Ns = 100;
// Opening a file waits this long for its first picture.
constexpr GstClockTime kPrerollTimeout = 10 * GST_SECOND;
constexpr guint kPlayFlagNativeVideo = 0x40;  // playbin: no conversion before the sink
constexpr auto kBurstGap = std::chrono::milliseconds(1);

// The static runs the initialisation once, even with several threads calling, and a failure is
// remembered rather than tried again.
bool InitGStreamer() {
    static const bool ok = [] {
        GError* err = nullptr;
        const bool r = gst_init_check(nullptr, nullptr, &err);
        if (err) g_error_free(err);
        return r;
    }();
    return ok;
}

GstElement* MakeElement(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
}

// Nothing reads the bus: errors show in the state calls, and a bus left full
// would grow for as long as the video plays.
GstBusSyncReply DropMessage(GstBus*, GstMessage*, gpointer) {
    return GST_BUS_DROP;
}

// READY, the state Stop asks for, falls to the default along with NULL.
FILTER_STATE FromGst(GstState s) {
    switch (s) {
        case GST_STATE_PLAYING:
            return State_Running;
        case GST_STATE_PAUSED:
            return State_Paused;
        default:
            return State_Stopped;
    }
}

LONGLONG ToReferenceTime(gint64 ns) {
    return ns / kNsPer100Ns;
}

}  // namespace

CFilterGraph::CFilterGraph() = default;

// The worker is joined before the pipeline is released, because Apply uses it without a lock.
// Commands still queued are dropped.
CFilterGraph::~CFilterGraph() {
    if (m_worker.joinable()) {
        {
            std::lock_guard lock(m_mx);
            // Set under the lock, so the worker can't miss it between testing its condition and
            // going to sleep.
            m_bQuit = true;
        }
        m_cvWork.notify_all();
        m_worker.join();
    }
    if (m_pipeline) {
        // An element has to be brought down to NULL before its last reference goes.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    if (m_overlay) gst_object_unref(m_overlay);
    if (m_sizeFilter) gst_object_unref(m_sizeFilter);
}

// The pictures are scaled to the window's size (the filter's caps follow it)
// and drawn into our window, which is given to the sink before its first
// picture so that it never opens a window of its own.
GstElement* CFilterGraph::MakeWindowSink() {
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* convert = MakeElement("videoconvert");
    GstElement* scale = MakeElement("videoscale");
    GstElement* filter = MakeElement("capsfilter");
    GstElement* sink = MakeElement("ximagesink");
    if (!bin || !convert || !scale || !filter || !sink) {
        // New elements carry a floating reference; sinking it first turns it into a real one that
        // the unref then frees.
        for (GstElement* e : {bin, convert, scale, filter, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    // Stretched to the window, as asked: square pixels whatever the screen says.
    g_object_set(scale, "add-borders", FALSE, nullptr);
    g_object_set(sink, "pixel-aspect-ratio", "1/1", nullptr);
    // Elements can be linked only when they share a parent, so they join the bin first. The bin
    // owns them from here on, and releasing it releases them all.
    gst_bin_add_many(GST_BIN(bin), convert, scale, filter, sink, nullptr);
    GstPad* input = gst_element_get_static_pad(convert, "sink");
    // The ghost pad exposes the converter's input as the bin's own, so playbin can treat the bin
    // as a single sink.
    const bool ok = gst_element_link_many(convert, scale, filter, sink, nullptr) &&
                    gst_element_add_pad(bin, gst_ghost_pad_new("sink", input));
    gst_object_unref(input);
    if (!ok) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), m_window->Id());
    // Own references to the two inner elements that later calls need for resizing and redrawing;
    // the destructor gives them back.
    m_overlay = GST_ELEMENT(gst_object_ref(sink));
    m_sizeFilter = GST_ELEMENT(gst_object_ref(filter));
    return bin;
}

// Called with m_mxWindow held.
void CFilterGraph::ScaleTo(LONG width, LONG height) {
    if (!m_sizeFilter) return;
    // A zero width or height can't be expressed as a picture format, so the size limit is lifted
    // instead.
    GstCaps* caps =
        width > 0 && height > 0
            ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                                  height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr)
            : gst_caps_new_any();
    g_object_set(m_sizeFilter, "caps", caps, nullptr);
    // The filter holds its own reference to the caps by now.
    gst_caps_unref(caps);
}

HRESULT CFilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
    if (!lpcwstrFile) return E_POINTER;
    // One file per graph. A failed attempt below sets m_pipeline back to null, so another file may
    // be tried.
    if (m_pipeline) return VFW_E_WRONG_STATE;
    if (!InitGStreamer()) return E_FAIL;
    std::string path;
    // The conversion allocates, and an exception must not leave through the interface; it becomes
    // an error code.
    try {
        path = os::Utf16ToUtf8(lpcwstrFile);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (!uri) return VFW_E_CANNOT_RENDER;

    GstElement* pipeline = MakeElement("playbin");
    if (!pipeline) {
        g_free(uri);
        return VFW_E_CANNOT_RENDER;
    }
    // Sinks the floating reference, which makes this object an owner of the pipeline.
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &DropMessage, nullptr, nullptr);
    gst_object_unref(bus);

    // Pictures go to our own window when there is a display, else nowhere at
    // the file's pace.
    m_window = XChildWindow::Create(1, 1);
    GstElement* sink = m_window ? MakeWindowSink() : nullptr;
    if (!sink) {
        m_window.reset();
        sink = MakeElement("fakesink");
        // A fakesink doesn't follow the clock by default; without this a file shown nowhere would
        // race to its end.
        if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    }
    if (sink) g_object_set(m_pipeline, "video-sink", sink, nullptr);
    // The window's sink converts and scales itself: playbin's own converter would
    // add borders to keep the picture's aspect.
    if (m_sizeFilter) {
        guint flags = 0;
        // Read first and extended, so that playbin's other flags keep their values.
        g_object_get(m_pipeline, "flags", &flags, nullptr);
        g_object_set(m_pipeline, "flags", flags | kPlayFlagNativeVideo, nullptr);
    }
    g_object_set(m_pipeline, "uri", uri, nullptr);
    g_free(uri);

    // Cue the first picture: it gives the size and makes seeking possible.
    GstStateChangeReturn r = gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    // Cueing goes on in GStreamer's own threads. If the wait runs out, the result is still ASYNC
    // and counts as a failure below.
    if (r == GST_STATE_CHANGE_ASYNC)
        r = gst_element_get_state(m_pipeline, nullptr, nullptr, kPrerollTimeout);
    gint nVideo = 0, nAudio = 0;
    g_object_get(m_pipeline, "n-video", &nVideo, "n-audio", &nAudio, nullptr);
    // A file with neither video nor audio streams is refused too, even if the pipeline reached its
    // state.
    if (r == GST_STATE_CHANGE_FAILURE || r == GST_STATE_CHANGE_ASYNC || (nVideo + nAudio) == 0) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
        m_window.reset();
        return VFW_E_CANNOT_RENDER;
    }
    m_nAudioStreams = nAudio;
    if (nVideo > 0) {
        GstPad* pad = nullptr;
        // The pad and its caps both arrive with a reference to give back. The caps are known only
        // because the first picture has been cued.
        g_signal_emit_by_name(m_pipeline, "get-video-pad", 0, &pad);
        if (pad) {
            if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
                GstVideoInfo info;
                if (gst_video_info_from_caps(&info, caps)) {
                    m_lNativeWidth = GST_VIDEO_INFO_WIDTH(&info);
                    m_lNativeHeight = GST_VIDEO_INFO_HEIGHT(&info);
                }
                gst_caps_unref(caps);
            }
            gst_object_unref(pad);
        }
    }
    gint64 duration = 0;
    {
        std::lock_guard lock(m_mx);
        // Some files don't tell their length; the stored value then stays as it was, and
        // GetDuration rejects a negative one.
        if (gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration))
            m_rtDuration = ToReferenceTime(duration);
        m_target = State_Paused;
    }
    {
        std::lock_guard lock(m_mxWindow);
        // Until the caller places the window, it has the picture's own size.
        m_alPosition[2] = m_lNativeWidth;
        m_alPosition[3] = m_lNativeHeight;
    }
    if (m_window) m_window->SetPosition(0, 0, m_lNativeWidth, m_lNativeHeight);
    // Started last, when all that Apply uses is in place.
    m_worker = std::thread([this] { Work(); });
    return S_OK;
}

// --- control -------------------------------------------------------------

HRESULT CFilterGraph::Queue(const Command& c) {
    {
        std::lock_guard lock(m_mx);
        if (!m_pipeline) return VFW_E_WRONG_STATE;
        // A failed push returns before the seek bookkeeping changes, so the counter matches the
        // seeks really queued.
        if (!m_queue.push(c)) return E_OUTOFMEMORY;
        if (c.kind == Command::Kind::Seek) {
            // Raised under the same lock as the push. The worker lowers it after applying the
            // seek, and until then GetCurrentPosition answers with the position asked for.
            ++m_nSeeksQueued;
            if (c.setCurrent) m_rtCurrentAsked = c.current;
            if (c.setStop) m_rtStop = c.stop;
        }
    }
    m_cvWork.notify_one();
    // Success, but not finished: the command is accepted and the worker has yet to apply it.
    return S_FALSE;
}

HRESULT CFilterGraph::ChangeState(int gstState, FILTER_STATE target) {
    {
        std::lock_guard lock(m_mx);
        if (!m_pipeline) return VFW_E_WRONG_STATE;
        // Recorded before the command is queued, so GetState can report where the graph is heading
        // while the change is pending.
        m_target = target;
    }
    return Queue({Command::Kind::State, gstState, 0, 0, false, false});
}

HRESULT CFilterGraph::Run() {
    return ChangeState(GST_STATE_PLAYING, State_Running);
}

HRESULT CFilterGraph::Pause() {
    return ChangeState(GST_STATE_PAUSED, State_Paused);
}

HRESULT CFilterGraph::Stop() {
    return ChangeState(GST_STATE_READY, State_Stopped);
}

HRESULT CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (!pfs) return E_POINTER;
    // One deadline covers both waits below: with a timeout of 100 ms, a queue that drains after 30
    // ms leaves 70 for the pipeline.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<LONG>(msTimeout, 0));
    std::unique_lock lock(m_mx);
    if (!m_pipeline) {
        *pfs = State_Stopped;
        return S_OK;
    }
    // Copied now, because the wait releases the lock and another caller may change the target
    // meanwhile.
    const FILTER_STATE target = m_target;
    // Both conditions are needed: the queue is already empty while the worker applies the last
    // command, and the pipeline would still show the state before it.
    const bool drained =
        m_cvIdle.wait_until(lock, deadline, [&] { return m_queue.empty() && !m_bBusy; });
    lock.unlock();
    *pfs = target;
    if (!drained) return VFW_S_STATE_INTERMEDIATE;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        deadline - std::chrono::steady_clock::now());
    GstState current = GST_STATE_NULL;
    // Asked without the lock, so others can queue commands during this wait.
    const GstStateChangeReturn r =
        gst_element_get_state(m_pipeline, &current, nullptr,
                              static_cast<GstClockTime>(std::max<int64_t>(left.count(), 0)));
    if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    if (r == GST_STATE_CHANGE_ASYNC) return VFW_S_STATE_INTERMEDIATE;
    *pfs = FromGst(current);
    return S_OK;
}

void CFilterGraph::Work() {
    std::unique_lock lock(m_mx);
    for (;;) {
        m_cvWork.wait(lock, [&] { return m_bQuit || !m_queue.empty(); });
        if (m_bQuit) return;
        // Callers ask in bursts (pause, cue, run): let a burst end before taking
        // the lock, so the caller does not wait for it.
        if (m_queue.size() == 1 && !m_bBusy) {
            m_bBusy = true;
            lock.unlock();
            // Slept without the lock, so the rest of a burst can be queued meanwhile.
            std::this_thread::sleep_for(kBurstGap);
            lock.lock();
            m_bBusy = false;
            // The destructor may have asked for the end during the sleep.
            if (m_bQuit) return;
        }
        const Command c = m_queue.pop();
        m_bBusy = true;
        lock.unlock();
        // Runs unlocked because a seek may wait up to kPrerollTimeout for a picture; holding the
        // lock would block every caller that queues.
        Apply(c);
        lock.lock();
        m_bBusy = false;
        // Lowered after the seek is applied, not when it is popped, or a reader in between would
        // get the old position.
        if (c.kind == Command::Kind::Seek) --m_nSeeksQueued;
        if (m_queue.empty()) m_cvIdle.notify_all();
    }
}

void CFilterGraph::Apply(const Command& c) {
    if (c.kind == Command::Kind::State) {
        gst_element_set_state(m_pipeline, static_cast<GstState>(c.state));
        return;
    }
    // A seek needs a cued graph; from stopped it cues first.
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    // A zero timeout only reads the present and pending states.
    gst_element_get_state(m_pipeline, &current, &pending, 0);
    // The pending state counts as well: a graph already on its way to PAUSED or beyond is not sent
    // there again.
    if (current < GST_STATE_PAUSED && pending < GST_STATE_PAUSED) {
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        gst_element_get_state(m_pipeline, nullptr, nullptr, kPrerollTimeout);
    }
    // FLUSH discards pictures already in the pipeline, so the seek takes effect at once; ACCURATE
    // goes to the exact time rather than a nearby key frame.
    const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // SEEK_TYPE_NONE leaves that end of the range alone, so the 0 passed in its place is ignored.
    gst_element_seek(m_pipeline, 1.0, GST_FORMAT_TIME, flags,
                     c.setCurrent ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, c.current * kNsPer100Ns,
                     c.setStop ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, c.stop * kNsPer100Ns);
}

// --- seeking -------------------------------------------------------------

HRESULT CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent) return E_POINTER;
    {
        std::lock_guard lock(m_mx);
        if (!m_pipeline) return VFW_E_WRONG_STATE;
        // Until a seek asked for is done, it is the position: reading the old
        // one back and setting it would undo the seek.
        if (m_nSeeksQueued > 0) {
            *pCurrent = m_rtCurrentAsked;
            return S_OK;
        }
    }
    gint64 ns = 0;
    // Queried without the lock; a pipeline that can't tell its position reads as the start.
    if (!gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &ns)) ns = 0;
    *pCurrent = ToReferenceTime(ns);
    return S_OK;
}

HRESULT CFilterGraph::GetStopPosition(LONGLONG* pStop) {
    if (!pStop) return E_POINTER;
    // A negative m_rtStop means that no stop was asked for: the end of the file stands in, or 0
    // when the duration is unknown.
    std::lock_guard lock(m_mx);
    if (!m_pipeline) return VFW_E_WRONG_STATE;
    *pStop = m_rtStop >= 0 ? m_rtStop : std::max<LONGLONG>(m_rtDuration, 0);
    return S_OK;
}

// Either pointer may be null to skip that value. The lock is taken separately for each, so a seek
// queued in between can show in the stop position alone.
HRESULT CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    HRESULT hr = S_OK;
    if (pCurrent) hr = GetCurrentPosition(pCurrent);
    if (SUCCEEDED(hr) && pStop) hr = GetStopPosition(pStop);
    return hr;
}

HRESULT CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                   DWORD dwStopFlags) {
    const bool setCurrent = (dwCurrentFlags & AM_SEEKING_AbsolutePositioning) != 0;
    const bool setStop = (dwStopFlags & AM_SEEKING_AbsolutePositioning) != 0;
    // A pointer is needed only where its flag asks for absolute positioning; otherwise its value
    // is neither read nor changed.
    if ((setCurrent && !pCurrent) || (setStop && !pStop)) return E_POINTER;
    if (!setCurrent && !setStop) return S_OK;
    const LONGLONG current = setCurrent ? *pCurrent : 0;
    const LONGLONG stop = setStop ? *pStop : 0;
    // Both values are checked before queueing, so a bad stop doesn't let the current position
    // move.
    if (current < 0 || stop < 0) return E_INVALIDARG;
    return Queue({Command::Kind::Seek, 0, current, stop, setCurrent, setStop});
}

HRESULT CFilterGraph::GetDuration(LONGLONG* pDuration) {
    if (!pDuration) return E_POINTER;
    std::lock_guard lock(m_mx);
    if (!m_pipeline || m_rtDuration < 0) return VFW_E_WRONG_STATE;
    *pDuration = m_rtDuration;
    return S_OK;
}

// --- window --------------------------------------------------------------

std::uintptr_t CFilterGraph::NativeWindow() const {
    return m_window ? m_window->Id() : 0;
}

HRESULT CFilterGraph::put_Owner(OAHWND owner) {
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    // The owner is stored only if the window accepted its new parent. Without a window it is just
    // remembered for get_Owner.
    if (m_window &&
        !m_window->SetParent(static_cast<std::uintptr_t>(owner), m_alPosition[0], m_alPosition[1]))
        return E_INVALIDARG;
    m_owner = owner;
    return S_OK;
}

HRESULT CFilterGraph::get_Owner(OAHWND* owner) {
    if (!owner) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    *owner = m_owner;
    return S_OK;
}

// The window takes no input of its own, so X hands what reaches it to its
// ancestors: the drain is kept for the caller to read back.
HRESULT CFilterGraph::put_MessageDrain(OAHWND drain) {
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    m_drain = drain;
    return S_OK;
}

HRESULT CFilterGraph::get_MessageDrain(OAHWND* drain) {
    if (!drain) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    *drain = m_drain;
    return S_OK;
}

HRESULT CFilterGraph::put_WindowStyle(LONG style) {
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    // Kept for reading back; the window itself isn't changed.
    m_lStyle = style;
    return S_OK;
}

HRESULT CFilterGraph::get_WindowStyle(LONG* style) {
    if (!style) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    *style = m_lStyle;
    return S_OK;
}

HRESULT CFilterGraph::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    if (!HasPicture()) return E_NOINTERFACE;
    if (width < 0 || height < 0) return E_INVALIDARG;
    std::lock_guard lock(m_mxWindow);
    // Stored even without a window, so that GetWindowPosition returns what was set.
    m_alPosition[0] = left;
    m_alPosition[1] = top;
    m_alPosition[2] = width;
    m_alPosition[3] = height;
    if (m_window) {
        m_window->SetPosition(left, top, width, height);
        // The sink draws pictures at the size it receives, so the filter has to follow the window.
        ScaleTo(width, height);
        // Asks the sink to draw its picture again; a paused graph has no next picture that would
        // repaint the window.
        if (m_overlay) gst_video_overlay_expose(GST_VIDEO_OVERLAY(m_overlay));
    }
    return S_OK;
}

HRESULT CFilterGraph::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
    if (!left || !top || !width || !height) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    *left = m_alPosition[0];
    *top = m_alPosition[1];
    *width = m_alPosition[2];
    *height = m_alPosition[3];
    return S_OK;
}

HRESULT CFilterGraph::put_Visible(LONG visible) {
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    // Any value but OAFALSE shows the window, and get_Visible reports it back as OATRUE.
    m_bVisible = visible != OAFALSE;
    if (m_window) m_window->SetVisible(m_bVisible);
    return S_OK;
}

HRESULT CFilterGraph::get_Visible(LONG* visible) {
    if (!visible) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    *visible = m_bVisible ? OATRUE : OAFALSE;
    return S_OK;
}

HRESULT CFilterGraph::get_Width(LONG* width) {
    if (!width) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    *width = m_alPosition[2];
    return S_OK;
}

HRESULT CFilterGraph::get_Height(LONG* height) {
    if (!height) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    std::lock_guard lock(m_mxWindow);
    *height = m_alPosition[3];
    return S_OK;
}

// Pictures are scaled to the window; below their own size they lose detail.
HRESULT CFilterGraph::GetMinIdealImageSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    if (!HasPicture()) return E_NOINTERFACE;
    *width = m_lNativeWidth;
    *height = m_lNativeHeight;
    return S_OK;
}

// --- audio ---------------------------------------------------------------

HRESULT CFilterGraph::put_Volume(LONG volume) {
    // Hundredths of a decibel, from -10000 for silence to 0 for full volume.
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    std::lock_guard lock(m_mx);
    if (!m_pipeline) return VFW_E_WRONG_STATE;
    if (m_nAudioStreams == 0) return E_NOTIMPL;
    m_lVolume = volume;
    // Dividing by 2000 turns hundredths of a decibel into a power of ten for the amplitude: 0
    // gives 1.0 and -2000 gives 0.1. The lowest value would give 0.00001, so it is set to true
    // silence.
    const double linear = volume <= -10000 ? 0.0 : std::pow(10.0, volume / 2000.0);
    // Mute is set on each call, so a louder volume also ends an earlier silence.
    g_object_set(m_pipeline, "volume", linear, "mute", volume <= -10000, nullptr);
    return S_OK;
}

HRESULT CFilterGraph::get_Volume(LONG* volume) {
    if (!volume) return E_POINTER;
    std::lock_guard lock(m_mx);
    if (!m_pipeline) return VFW_E_WRONG_STATE;
    // As in put_Volume, a file without sound has no volume to report, and the stored value is not
    // shown.
    if (m_nAudioStreams == 0) return E_NOTIMPL;
    *volume = m_lVolume;
    return S_OK;
}

namespace {

// Its constructor registers the graph's class during static initialisation, so the class factory
// can create one by its CLSID without naming CFilterGraph.
struct Registrar {
    Registrar() {
        com::RegisterBuiltinClass(CLSID_FilterGraph, &com::CreateInstanceOf<CFilterGraph>);
    }
};
const Registrar g_registrar;

}  // namespace

}  // namespace video
