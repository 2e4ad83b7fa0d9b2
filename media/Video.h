#pragma once
// A program's companion video: the player's graph for one file, muted, with
// the private copy a scrambled file plays from. Run, Pause and Cue return at
// once; the graph applies them on its own thread.
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/video/VideoGraph.h"

class CVideo {
public:
    static constexpr LONG kDefaultWidth = 150;
    static constexpr LONG kDefaultHeight = 100;

    CVideo() = default;
    ~CVideo() { Close(); }
    CVideo(const CVideo&) = delete;
    CVideo& operator=(const CVideo&) = delete;

    // Closes what is open, then opens `pszFile`; a scrambled file is restored
    // into a private copy in `tempDir` named after `stamp`, and that plays.
    HRESULT Open(const char* pszFile, bool bScrambled, const std::string& tempDir, DWORD stamp);
    // Stops and releases the graph and deletes the private copy.
    void Close();
    bool IsOpen() const { return m_pMediaControl != nullptr; }

    void Run();
    void Pause();
    // Cues to `fStartSeconds` (clamped to the file), stopping at the file's end.
    void Cue(float fStartSeconds);
    // Sets the current positions again, which repaints the current picture.
    void Refresh();
    // Running, as far as the graph tells within 5 ms.
    bool Playing();

    LONG Width() const { return m_lWidth; }
    LONG Height() const { return m_lHeight; }
    const std::string& TempFile() const { return m_sTempFile; }
    IVideoWindow* Window() const { return m_pVideoWindow.Get(); }
    IMediaControl* Control() const { return m_pMediaControl.Get(); }
    IMediaSeeking* Seeking() const { return m_pMediaSeeking.Get(); }

private:
    // Thread notes:
    //   every field   under the owner's lock (the program lock); the graph's own
    //                 threads see none of them.
    ComPtr<IGraphBuilder> m_pFilterGraph;
    ComPtr<IMediaControl> m_pMediaControl;
    ComPtr<IMediaSeeking> m_pMediaSeeking;
    ComPtr<IVideoWindow> m_pVideoWindow;
    LONG m_lWidth = kDefaultWidth;
    LONG m_lHeight = kDefaultHeight;
    std::string m_sTempFile;
};
