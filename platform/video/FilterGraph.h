#pragma once
// The video player on GStreamer's playbin. Pictures go into an X11 window of
// ours (GstVideoOverlay), scaled to its size, that the host can make a child of
// its own window; without a display they go to a sink that keeps time and
// shows nothing.
//
// Threads: any thread may call; Run, Pause, Stop and SetPositions only queue
// the change for the graph's own thread, because a state change or flushing
// seek can wait on GStreamer's streaming threads and the callers include the
// 5 ms work loop; asking allocates nothing. GetState waits (up to its time-out)
// for the queue to drain.
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/com/ComObject.h"
#include "platform/video/VideoGraph.h"

typedef struct _GstElement GstElement;

namespace video {

class XChildWindow;

class CFilterGraph final : public com::ComObject<IGraphBuilder, IMediaControl, IMediaSeeking,
                                                 IVideoWindow, IBasicAudio> {
public:
    CFilterGraph();

    // IGraphBuilder: one file per graph.
    HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;

    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;

    // IMediaSeeking
    HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                         DWORD dwStopFlags) override;
    HRESULT GetDuration(LONGLONG* pDuration) override;
    HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
    HRESULT GetStopPosition(LONGLONG* pStop) override;

    // IVideoWindow: E_NOINTERFACE until a file with a picture is rendered.
    HRESULT put_Owner(OAHWND owner) override;
    HRESULT get_Owner(OAHWND* owner) override;
    HRESULT put_MessageDrain(OAHWND drain) override;
    HRESULT get_MessageDrain(OAHWND* drain) override;
    HRESULT put_WindowStyle(LONG style) override;
    HRESULT get_WindowStyle(LONG* style) override;
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
    HRESULT put_Visible(LONG visible) override;
    HRESULT get_Visible(LONG* visible) override;
    HRESULT get_Width(LONG* width) override;
    HRESULT get_Height(LONG* height) override;
    HRESULT GetMinIdealImageSize(LONG* width, LONG* height) override;

    // IBasicAudio: E_NOTIMPL when the file has no sound.
    HRESULT put_Volume(LONG volume) override;
    HRESULT get_Volume(LONG* volume) override;

    // The X window pictures go to; 0 when there is no display.
    std::uintptr_t NativeWindow() const;

private:
    ~CFilterGraph() override;

    // What the graph's thread is asked to do, in order.
    struct Command {
        enum class Kind { State, Seek } kind;
        int state;  // GstState
        LONGLONG current;
        LONGLONG stop;
        bool setCurrent;
        bool setStop;
    };

    // Fixed, so that asking allocates nothing; full only when the graph's
    // thread has been stuck in GStreamer for a long time.
    class CommandQueue {
    public:
        bool empty() const { return m_count == 0; }
        std::size_t size() const { return m_count; }
        bool push(const Command& c) {
            if (m_count == kCapacity) return false;
            m_items[(m_head + m_count++) % kCapacity] = c;
            return true;
        }
        Command pop() {
            const Command c = m_items[m_head];
            m_head = (m_head + 1) % kCapacity;
            --m_count;
            return c;
        }

    private:
        static constexpr std::size_t kCapacity = 64;
        std::array<Command, kCapacity> m_items{};
        std::size_t m_head = 0;
        std::size_t m_count = 0;
    };

    HRESULT Queue(const Command& c);
    HRESULT ChangeState(int gstState, FILTER_STATE target);
    GstElement* MakeWindowSink();
    void ScaleTo(LONG width, LONG height);
    void Work();
    void Apply(const Command& c);
    bool HasPicture() const { return m_lNativeWidth > 0; }

    // Thread notes: set by RenderFile, read-only afterwards (any thread).
    GstElement* m_pipeline = nullptr;
    GstElement* m_overlay = nullptr;     // the X sink
    GstElement* m_sizeFilter = nullptr;  // the size pictures are scaled to
    std::unique_ptr<XChildWindow> m_window;
    LONG m_lNativeWidth = 0;
    LONG m_lNativeHeight = 0;
    int m_nAudioStreams = 0;

    // Thread notes: under m_mx (the host's calls and the graph's thread).
    mutable std::mutex m_mx;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    CommandQueue m_queue;
    bool m_bBusy = false;  // the graph's thread is applying a command
    bool m_bQuit = false;
    FILTER_STATE m_target = State_Stopped;
    LONGLONG m_rtDuration = -1;
    LONGLONG m_rtCurrentAsked = 0;  // the last seek asked for, while one is queued
    LONGLONG m_rtStop = -1;         // -1: the end of the file
    int m_nSeeksQueued = 0;
    LONG m_lVolume = 0;

    // Thread notes: window settings, under m_mxWindow.
    std::mutex m_mxWindow;
    OAHWND m_owner = 0;
    OAHWND m_drain = 0;
    LONG m_lStyle = 0;
    LONG m_alPosition[4] = {};
    bool m_bVisible = false;

    // Thread notes: the graph's thread, started by RenderFile, joined by the destructor.
    std::thread m_worker;
};

}  // namespace video
