/*
 * Gives the music engine and its callers a shared vocabulary of plain data, with no functions and
 * no changeable state. A message travels as a DMUS_PMSG, and its dwType tells the receiver which
 * derived structure it may cast to, while dwFlags says which time fields hold and how the message
 * is delivered to a tool. The segment, track and path constants are arguments of the playing and
 * lookup calls. The parameter identifiers travel beside an untyped data pointer, so the identifier
 * alone decides which structure or plain value that pointer must lead to.
 */
#pragma once
// Types, flags, status codes and parameter identifiers of the music engine,
// with the values the platform documents for them, so that numbers written
// into program files, traces or compared by callers mean the same thing.
#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/Hresult.h"

// Music time: clocks, 768 per quarter note. Reference time: 100 ns units.
using MUSIC_TIME = LONG;
using REFERENCE_TIME = LONGLONG;

// Converting to reference time needs a tempo: at 120 beats per minute a quarter lasts 5,000,000
// units of 100 ns, so one clock is about 6510 units. A 4/4 measure is 4 * 768 = 3072 clocks.
constexpr MUSIC_TIME DMUS_PPQ = 768;

// Forward declarations are enough because the messages hold just pointers to these interfaces.
// Code that calls AddRef or Release through them needs the full interface definitions.
struct IUnknown;
struct IDirectMusicTool;
struct IDirectMusicGraph;

// ---------------------------------------------------------------------------
// Status codes (facility 0x878).

constexpr HRESULT DMUS_S_PARTIALLOAD = MakeHresult(0x08781091u);
// The DMUS_S_ codes have the top bit clear, so SUCCEEDED accepts them. A caller that must tell a
// partial result from a complete one has to compare with the exact code.
constexpr HRESULT DMUS_S_PARTIALDOWNLOAD = MakeHresult(0x08781092u);
// This code and the next are return values of a tool's ProcessPMsg: requeue sends the message on
// to its next tool, free hands it back to the performance to release. A tool that returns free
// must not release the message itself.
constexpr HRESULT DMUS_S_REQUEUE = MakeHresult(0x08781200u);
constexpr HRESULT DMUS_S_FREE = MakeHresult(0x08781201u);
constexpr HRESULT DMUS_S_END = MakeHresult(0x08781202u);
constexpr HRESULT DMUS_S_STRING_TRUNCATED = MakeHresult(0x08781210u);
constexpr HRESULT DMUS_S_LAST_TOOL = MakeHresult(0x08781211u);
constexpr HRESULT DMUS_S_OVER_CHORD = MakeHresult(0x08781212u);
constexpr HRESULT DMUS_S_UP_OCTAVE = MakeHresult(0x08781213u);
constexpr HRESULT DMUS_S_DOWN_OCTAVE = MakeHresult(0x08781214u);
constexpr HRESULT DMUS_S_NOBUFFERCONTROL = MakeHresult(0x08781215u);
constexpr HRESULT DMUS_S_GARBAGE_COLLECTED = MakeHresult(0x08781216u);

// The DMUS_E_ codes set the top bit, which makes them negative as HRESULT and caught by FAILED.
// The low half alone does not identify a code: 0x1200 is DMUS_S_REQUEUE with 0x0878 above it and
// DMUS_E_INVALIDFILE with 0x8878, so compare whole values.
constexpr HRESULT DMUS_E_DRIVER_FAILED = MakeHresult(0x88781101u);
constexpr HRESULT DMUS_E_PORTS_OPEN = MakeHresult(0x88781102u);
constexpr HRESULT DMUS_E_DEVICE_IN_USE = MakeHresult(0x88781103u);
constexpr HRESULT DMUS_E_INSUFFICIENTBUFFER = MakeHresult(0x88781104u);
constexpr HRESULT DMUS_E_BUFFERNOTSET = MakeHresult(0x88781105u);
constexpr HRESULT DMUS_E_BUFFERNOTAVAILABLE = MakeHresult(0x88781106u);
constexpr HRESULT DMUS_E_NOTADLSCOL = MakeHresult(0x88781108u);
constexpr HRESULT DMUS_E_INVALIDOFFSET = MakeHresult(0x88781109u);
constexpr HRESULT DMUS_E_ALREADY_LOADED = MakeHresult(0x88781111u);
constexpr HRESULT DMUS_E_INVALIDPOS = MakeHresult(0x88781113u);
constexpr HRESULT DMUS_E_INVALIDPATCH = MakeHresult(0x88781114u);
constexpr HRESULT DMUS_E_CANNOTSEEK = MakeHresult(0x88781115u);
constexpr HRESULT DMUS_E_CANNOTWRITE = MakeHresult(0x88781116u);
constexpr HRESULT DMUS_E_CHUNKNOTFOUND = MakeHresult(0x88781117u);
constexpr HRESULT DMUS_E_INVALID_DOWNLOADID = MakeHresult(0x88781119u);
constexpr HRESULT DMUS_E_NOT_DOWNLOADED_TO_PORT = MakeHresult(0x88781120u);
constexpr HRESULT DMUS_E_ALREADY_DOWNLOADED = MakeHresult(0x88781121u);
constexpr HRESULT DMUS_E_UNKNOWN_PROPERTY = MakeHresult(0x88781122u);
constexpr HRESULT DMUS_E_SET_UNSUPPORTED = MakeHresult(0x88781123u);
constexpr HRESULT DMUS_E_GET_UNSUPPORTED = MakeHresult(0x88781124u);
constexpr HRESULT DMUS_E_NOTMONO = MakeHresult(0x88781125u);
constexpr HRESULT DMUS_E_BADARTICULATION = MakeHresult(0x88781126u);
constexpr HRESULT DMUS_E_BADINSTRUMENT = MakeHresult(0x88781127u);
constexpr HRESULT DMUS_E_BADWAVELINK = MakeHresult(0x88781128u);
constexpr HRESULT DMUS_E_NOARTICULATION = MakeHresult(0x88781129u);
constexpr HRESULT DMUS_E_NOTPCM = MakeHresult(0x8878112Au);
constexpr HRESULT DMUS_E_BADWAVE = MakeHresult(0x8878112Bu);
constexpr HRESULT DMUS_E_BADOFFSETTABLE = MakeHresult(0x8878112Cu);
constexpr HRESULT DMUS_E_UNKNOWNDOWNLOAD = MakeHresult(0x8878112Du);
constexpr HRESULT DMUS_E_NOSYNTHSINK = MakeHresult(0x8878112Eu);
constexpr HRESULT DMUS_E_ALREADYOPEN = MakeHresult(0x8878112Fu);
constexpr HRESULT DMUS_E_ALREADYCLOSED = MakeHresult(0x88781130u);
constexpr HRESULT DMUS_E_SYNTHNOTCONFIGURED = MakeHresult(0x88781131u);
constexpr HRESULT DMUS_E_SYNTHACTIVE = MakeHresult(0x88781132u);
constexpr HRESULT DMUS_E_CANNOTREAD = MakeHresult(0x88781133u);
constexpr HRESULT DMUS_E_DMUSIC_RELEASED = MakeHresult(0x88781134u);
constexpr HRESULT DMUS_E_BUFFER_EMPTY = MakeHresult(0x88781135u);
constexpr HRESULT DMUS_E_BUFFER_FULL = MakeHresult(0x88781136u);
constexpr HRESULT DMUS_E_PORT_NOT_CAPTURE = MakeHresult(0x88781137u);
constexpr HRESULT DMUS_E_PORT_NOT_RENDER = MakeHresult(0x88781138u);
constexpr HRESULT DMUS_E_DSOUND_NOT_SET = MakeHresult(0x88781139u);
constexpr HRESULT DMUS_E_ALREADY_ACTIVATED = MakeHresult(0x8878113Au);
constexpr HRESULT DMUS_E_INVALIDBUFFER = MakeHresult(0x8878113Bu);
constexpr HRESULT DMUS_E_WAVEFORMATNOTSUPPORTED = MakeHresult(0x8878113Cu);
constexpr HRESULT DMUS_E_SYNTHINACTIVE = MakeHresult(0x8878113Du);
constexpr HRESULT DMUS_E_DSOUND_ALREADY_SET = MakeHresult(0x8878113Eu);
constexpr HRESULT DMUS_E_INVALID_EVENT = MakeHresult(0x8878113Fu);
constexpr HRESULT DMUS_E_UNSUPPORTED_STREAM = MakeHresult(0x88781150u);
constexpr HRESULT DMUS_E_ALREADY_INITED = MakeHresult(0x88781151u);
constexpr HRESULT DMUS_E_INVALID_BAND = MakeHresult(0x88781152u);
constexpr HRESULT DMUS_E_TRACK_HDR_NOT_FIRST_CK = MakeHresult(0x88781155u);
constexpr HRESULT DMUS_E_TOOL_HDR_NOT_FIRST_CK = MakeHresult(0x88781156u);
constexpr HRESULT DMUS_E_INVALID_TRACK_HDR = MakeHresult(0x88781157u);
constexpr HRESULT DMUS_E_INVALID_TOOL_HDR = MakeHresult(0x88781158u);
constexpr HRESULT DMUS_E_ALL_TOOLS_FAILED = MakeHresult(0x88781159u);
constexpr HRESULT DMUS_E_ALL_TRACKS_FAILED = MakeHresult(0x88781160u);
// DSERR_OBJECTNOTFOUND in DSoundBuffer.h has this same value, so a failed object lookup in a
// buffer and one in the engine compare equal.
constexpr HRESULT DMUS_E_NOT_FOUND = MakeHresult(0x88781161u);
constexpr HRESULT DMUS_E_NOT_INIT = MakeHresult(0x88781162u);
constexpr HRESULT DMUS_E_TYPE_DISABLED = MakeHresult(0x88781163u);
constexpr HRESULT DMUS_E_TYPE_UNSUPPORTED = MakeHresult(0x88781164u);
constexpr HRESULT DMUS_E_TIME_PAST = MakeHresult(0x88781165u);
constexpr HRESULT DMUS_E_TRACK_NOT_FOUND = MakeHresult(0x88781166u);
constexpr HRESULT DMUS_E_TRACK_NO_CLOCKTIME_SUPPORT = MakeHresult(0x88781167u);
constexpr HRESULT DMUS_E_NO_MASTER_CLOCK = MakeHresult(0x88781170u);
constexpr HRESULT DMUS_E_LOADER_NOCLASSID = MakeHresult(0x88781180u);
constexpr HRESULT DMUS_E_LOADER_BADPATH = MakeHresult(0x88781181u);
constexpr HRESULT DMUS_E_LOADER_FAILEDOPEN = MakeHresult(0x88781182u);
constexpr HRESULT DMUS_E_LOADER_FORMATNOTSUPPORTED = MakeHresult(0x88781183u);
constexpr HRESULT DMUS_E_LOADER_FAILEDCREATE = MakeHresult(0x88781184u);
constexpr HRESULT DMUS_E_LOADER_OBJECTNOTFOUND = MakeHresult(0x88781185u);
constexpr HRESULT DMUS_E_LOADER_NOFILENAME = MakeHresult(0x88781186u);
constexpr HRESULT DMUS_E_INVALIDFILE = MakeHresult(0x88781200u);
constexpr HRESULT DMUS_E_ALREADY_EXISTS = MakeHresult(0x88781201u);
constexpr HRESULT DMUS_E_OUT_OF_RANGE = MakeHresult(0x88781202u);
constexpr HRESULT DMUS_E_SEGMENT_INIT_FAILED = MakeHresult(0x88781203u);
constexpr HRESULT DMUS_E_ALREADY_SENT = MakeHresult(0x88781204u);
constexpr HRESULT DMUS_E_CANNOT_FREE = MakeHresult(0x88781205u);
constexpr HRESULT DMUS_E_CANNOT_OPEN_PORT = MakeHresult(0x88781206u);
constexpr HRESULT DMUS_E_CANNOT_CONVERT = MakeHresult(0x88781207u);
constexpr HRESULT DMUS_E_DESCEND_CHUNK_FAIL = MakeHresult(0x88781210u);
constexpr HRESULT DMUS_E_NOT_LOADED = MakeHresult(0x88781211u);
constexpr HRESULT DMUS_E_AUDIOPATHS_NOT_VALID = MakeHresult(0x88781224u);
constexpr HRESULT DMUS_E_AUDIOPATHS_IN_USE = MakeHresult(0x88781225u);
constexpr HRESULT DMUS_E_NO_AUDIOPATH_CONFIG = MakeHresult(0x88781226u);
constexpr HRESULT DMUS_E_AUDIOPATH_INACTIVE = MakeHresult(0x88781227u);
constexpr HRESULT DMUS_E_AUDIOPATH_NOBUFFER = MakeHresult(0x88781228u);
constexpr HRESULT DMUS_E_AUDIOPATH_NOPORT = MakeHresult(0x88781229u);
constexpr HRESULT DMUS_E_NO_AUDIOPATH = MakeHresult(0x8878122Au);
constexpr HRESULT DMUS_E_INVALIDCHUNK = MakeHresult(0x8878122Bu);
constexpr HRESULT DMUS_E_AUDIOPATH_NOGLOBALFXBUFFER = MakeHresult(0x8878122Cu);

// ---------------------------------------------------------------------------
// Performance messages.

// dwFlags of DMUS_PMSG.
constexpr DWORD DMUS_PMSGF_REFTIME = 0x1;
// The two time flags are separate bits and may both be set (0x3). Each vouches for one field,
// rtTime or mtTime; a field whose flag is clear must not be relied on.
constexpr DWORD DMUS_PMSGF_MUSICTIME = 0x2;
// This flag and the next two choose the delivery: as soon as possible, ahead of the time stamp by
// the latency, or at the time stamp itself. A message should carry one of them.
constexpr DWORD DMUS_PMSGF_TOOL_IMMEDIATE = 0x4;
constexpr DWORD DMUS_PMSGF_TOOL_QUEUE = 0x8;
constexpr DWORD DMUS_PMSGF_TOOL_ATTIME = 0x10;
constexpr DWORD DMUS_PMSGF_TOOL_FLUSH = 0x20;
// Keeps the reference time fixed, so that a later tempo change does not move the message.
constexpr DWORD DMUS_PMSGF_LOCKTOREFTIME = 0x40;
constexpr DWORD DMUS_PMSGF_DX8 = 0x80;

// dwType of DMUS_PMSG.
constexpr DWORD DMUS_PMSGT_MIDI = 0;
// These are consecutive numbers, not bits, so test dwType with equality. A note announces
// DMUS_NOTE_PMSG, and casting to a structure that does not match the type reads past the message
// or misreads its fields.
constexpr DWORD DMUS_PMSGT_NOTE = 1;
constexpr DWORD DMUS_PMSGT_SYSEX = 2;
constexpr DWORD DMUS_PMSGT_NOTIFICATION = 3;
constexpr DWORD DMUS_PMSGT_TEMPO = 4;
constexpr DWORD DMUS_PMSGT_CURVE = 5;
constexpr DWORD DMUS_PMSGT_TIMESIG = 6;
constexpr DWORD DMUS_PMSGT_PATCH = 7;
constexpr DWORD DMUS_PMSGT_TRANSPOSE = 8;
constexpr DWORD DMUS_PMSGT_CHANNEL_PRIORITY = 9;
constexpr DWORD DMUS_PMSGT_STOP = 10;
constexpr DWORD DMUS_PMSGT_DIRTY = 11;
constexpr DWORD DMUS_PMSGT_WAVE = 12;
constexpr DWORD DMUS_PMSGT_LYRIC = 13;
constexpr DWORD DMUS_PMSGT_SCRIPTLYRIC = 14;
constexpr DWORD DMUS_PMSGT_USER = 255;

// PChannel wildcards.
constexpr DWORD DMUS_PCHANNEL_BROADCAST_PERFORMANCE = 0xFFFFFFFF;
// The wildcards occupy the top of the DWORD range, from 0xFFFFFFFB up. Test for them before using
// a PChannel as an index or adding an offset to it, since they are not channel numbers.
constexpr DWORD DMUS_PCHANNEL_BROADCAST_AUDIOPATH = 0xFFFFFFFE;
constexpr DWORD DMUS_PCHANNEL_BROADCAST_SEGMENT = 0xFFFFFFFD;
constexpr DWORD DMUS_PCHANNEL_BROADCAST_GROUPS = 0xFFFFFFFC;
constexpr DWORD DMUS_PCHANNEL_ALL = 0xFFFFFFFB;

// The part every message starts with. pTool, pGraph and punkUser are counted
// references: FreePMsg releases them.
struct DMUS_PMSG {
    // Size in bytes of the whole message including the derived part, not of this base alone.
    DWORD dwSize;
    // Valid when dwFlags has DMUS_PMSGF_REFTIME; mtTime likewise depends on DMUS_PMSGF_MUSICTIME.
    REFERENCE_TIME rtTime;
    MUSIC_TIME mtTime;
    DWORD dwFlags;
    DWORD dwPChannel;
    DWORD dwVirtualTrackID;
    // The tool that gets the message next, with pGraph the graph it is travelling through.
    // Stamping the message replaces these as it moves along.
    IDirectMusicTool* pTool;
    IDirectMusicGraph* pGraph;
    DWORD dwType;
    DWORD dwVoiceID;
    DWORD dwGroupID;
    // Whoever stores a pointer here must hand over a reference of its own. A plain structure copy
    // duplicates the three interface pointers without counting them, so each needs an AddRef
    // before both messages are freed, or the objects are released too often.
    IUnknown* punkUser;
};

// Derivation puts the common part first, so a DMUS_PMSG pointer can be cast down once dwType is
// known. There is no virtual destructor: messages go back through FreePMsg, not through delete on
// the base.
struct DMUS_NOTE_PMSG : DMUS_PMSG {
    MUSIC_TIME mtDuration;
    // The note as a musical position, which the play mode, chord and subchord level turn into a
    // key; bMidiValue holds the resulting MIDI note.
    WORD wMusicValue;
    // The logical place of the note is measure, beat and grid plus nOffset in clocks. In 4/4 with
    // 4 grids per beat, and counting from zero, measure 1, beat 2, grid 1 and offset 5 give 3072 +
    // 1536 + 192 + 5 = 4805.
    WORD wMeasure;
    SHORT nOffset;
    BYTE bBeat;
    BYTE bGrid;
    BYTE bVelocity;
    BYTE bFlags;
    BYTE bTimeRange;
    BYTE bDurRange;
    BYTE bVelRange;
    BYTE bPlayModeFlags;
    BYTE bSubChordLevel;
    BYTE bMidiValue;
    char cTranspose;
};

// bFlags of a note.
constexpr BYTE DMUS_NOTEF_NOTEON = 0x1;
constexpr BYTE DMUS_NOTEF_NOINVALIDATE = 0x2;

// A short MIDI message: the status byte and up to two data bytes. Channel selection goes by
// dwPChannel of the base part.
struct DMUS_MIDI_PMSG : DMUS_PMSG {
    BYTE bStatus;
    BYTE bByte1;
    BYTE bByte2;
    BYTE bPad[1];
};

// Variable in length: abData runs on past the declared byte. A six-byte message has dwLen 6 and
// needs five bytes beyond abData[0], so neither sizeof nor a structure assignment covers it.
struct DMUS_SYSEX_PMSG : DMUS_PMSG {
    DWORD dwLen;     // bytes of abData, F0 to F7
    BYTE abData[1];  // allocated to dwLen
};

// Program and bank select. The fields match the program, lsb and msb arguments of MakePatch in
// SoundFontBank.h, but there is no drum bit here, so drum use must be known from elsewhere.
struct DMUS_PATCH_PMSG : DMUS_PMSG {
    BYTE byInstrument;
    BYTE byMSB;
    BYTE byLSB;
    BYTE byPad[1];
};

// Beats per minute, within DMUS_TEMPO_MIN to DMUS_TEMPO_MAX. At 120 the music advances 768 * 120 /
// 60 = 1536 clocks per second.
struct DMUS_TEMPO_PMSG : DMUS_PMSG {
    double dblTempo;
};

// Carries the fields of DMUS_TIMESIGNATURE, but the moment it takes effect is mtTime of the base
// part, not a relative time.
struct DMUS_TIMESIG_PMSG : DMUS_PMSG {
    BYTE bBeatsPerMeasure;
    BYTE bBeat;
    WORD wGridsPerBeat;
};

struct DMUS_CURVE_PMSG : DMUS_PMSG {
    // The value goes from nStartValue to nEndValue over this many clocks. A linear curve from 0 to
    // 100 over 768 clocks stands at 50 after 384.
    MUSIC_TIME mtDuration;
    MUSIC_TIME mtOriginalStart;
    // Time after the end of the curve during which nResetValue may still be sent if playback is
    // stopped or invalidated. It matters only with DMUS_CURVE_RESET in bFlags.
    MUSIC_TIME mtResetDuration;
    SHORT nStartValue;
    SHORT nEndValue;
    SHORT nResetValue;
    WORD wMeasure;
    SHORT nOffset;
    BYTE bBeat;
    BYTE bGrid;
    BYTE bType;
    BYTE bCurveShape;
    // Controller number when bType is DMUS_CURVET_CCCURVE; RPN and NRPN curves take their
    // parameter number from wParamType instead.
    BYTE bCCData;
    BYTE bFlags;
    WORD wParamType;
    WORD wMergeIndex;
};

// bType of a curve.
constexpr BYTE DMUS_CURVET_PBCURVE = 0x03;
// Curve types are plain numbers although some look like bit patterns: 0x07 is the RPN type, not a
// mix of 0x03 and 0x04.
constexpr BYTE DMUS_CURVET_CCCURVE = 0x04;
constexpr BYTE DMUS_CURVET_MATCURVE = 0x05;
constexpr BYTE DMUS_CURVET_PATCURVE = 0x06;
constexpr BYTE DMUS_CURVET_RPNCURVE = 0x07;
constexpr BYTE DMUS_CURVET_NRPNCURVE = 0x08;
// bCurveShape.
constexpr BYTE DMUS_CURVES_LINEAR = 0;
// Jumps straight to the end value, without steps between.
constexpr BYTE DMUS_CURVES_INSTANT = 1;
constexpr BYTE DMUS_CURVES_EXP = 2;
constexpr BYTE DMUS_CURVES_LOG = 3;
constexpr BYTE DMUS_CURVES_SINE = 4;
// bFlags of a curve.
constexpr BYTE DMUS_CURVE_RESET = 0x1;
// Begins at the value in force when the curve starts and ignores nStartValue, which avoids a jump.
constexpr BYTE DMUS_CURVE_START_FROM_CURRENT = 0x2;

// A wave voice. The wave itself travels in punkUser.
struct DMUS_WAVE_PMSG : DMUS_PMSG {
    // Where in the wave playback begins, in reference time: 5,000,000 skips the first half second,
    // whatever the tempo.
    REFERENCE_TIME rtStartOffset;
    REFERENCE_TIME rtDuration;
    LONG lOffset;
    LONG lVolume;  // hundredths of a dB
    LONG lPitch;   // hundredths of a semitone
    BYTE bFlags;
};

// Marks a message that ends the wave voice instead of starting it.
constexpr BYTE DMUS_WAVEF_OFF = 0x1;
constexpr BYTE DMUS_WAVEF_STREAMING = 0x2;
constexpr BYTE DMUS_WAVEF_NOINVALIDATE = 0x4;
constexpr BYTE DMUS_WAVEF_NOPREROLL = 0x8;

// ---------------------------------------------------------------------------
// Segment play flags (PlaySegmentEx, Stop, StopEx).

constexpr DWORD DMUS_SEGF_REFTIME = 1u << 6;
// Plays beside the primary segment instead of replacing it.
constexpr DWORD DMUS_SEGF_SECONDARY = 1u << 7;
constexpr DWORD DMUS_SEGF_QUEUE = 1u << 8;
constexpr DWORD DMUS_SEGF_CONTROL = 1u << 9;
constexpr DWORD DMUS_SEGF_AFTERPREPARETIME = 1u << 10;
// Grid, beat and measure delay the start to the next such boundary. For a request at clock 1000 in
// 4/4 with 4 grids per beat, they give 1152, 1536 and 3072.
constexpr DWORD DMUS_SEGF_GRID = 1u << 11;
constexpr DWORD DMUS_SEGF_BEAT = 1u << 12;
constexpr DWORD DMUS_SEGF_MEASURE = 1u << 13;
// Takes the segment's own default resolution in place of one named by the caller.
constexpr DWORD DMUS_SEGF_DEFAULT = 1u << 14;
constexpr DWORD DMUS_SEGF_NOINVALIDATE = 1u << 15;
constexpr DWORD DMUS_SEGF_ALIGN = 1u << 16;
constexpr DWORD DMUS_SEGF_VALID_START_BEAT = 1u << 17;
constexpr DWORD DMUS_SEGF_VALID_START_GRID = 1u << 18;
constexpr DWORD DMUS_SEGF_VALID_START_TICK = 1u << 19;
constexpr DWORD DMUS_SEGF_AUTOTRANSITION = 1u << 20;
constexpr DWORD DMUS_SEGF_AFTERQUEUETIME = 1u << 21;
constexpr DWORD DMUS_SEGF_AFTERLATENCYTIME = 1u << 22;
constexpr DWORD DMUS_SEGF_SEGMENTEND = 1u << 23;
constexpr DWORD DMUS_SEGF_MARKER = 1u << 24;
constexpr DWORD DMUS_SEGF_TIMESIG_ALWAYS = 1u << 25;
constexpr DWORD DMUS_SEGF_USE_AUDIOPATH = 1u << 26;
constexpr DWORD DMUS_SEGF_VALID_START_MEASURE = 1u << 27;
constexpr DWORD DMUS_SEGF_INVALIDATE_PRI = 1u << 28;

// Track play flags (IDirectMusicTrack::Play).
constexpr DWORD DMUS_TRACKF_SEEK = 0x1;
// Play receives these as bits that explain the call, and several may be set together, so test each
// with a mask. Seek, loop and start tell a track that its position is not a plain continuation of
// the last call.
constexpr DWORD DMUS_TRACKF_LOOP = 0x2;
constexpr DWORD DMUS_TRACKF_START = 0x4;
constexpr DWORD DMUS_TRACKF_FLUSH = 0x8;
constexpr DWORD DMUS_TRACKF_DIRTY = 0x10;
constexpr DWORD DMUS_TRACKF_NOTIFY_OFF = 0x20;
constexpr DWORD DMUS_TRACKF_PLAY_OFF = 0x40;
constexpr DWORD DMUS_TRACKF_LOOPEND = 0x80;
constexpr DWORD DMUS_TRACKF_STOP = 0x100;
constexpr DWORD DMUS_TRACKF_RECOMPOSE = 0x200;
constexpr DWORD DMUS_TRACKF_CLOCK = 0x400;

// Track configuration flags (SetTrackConfig).
constexpr DWORD DMUS_TRACKCONFIG_OVERRIDE_ALL = 0x1;
constexpr DWORD DMUS_TRACKCONFIG_OVERRIDE_PRIMARY = 0x2;
constexpr DWORD DMUS_TRACKCONFIG_FALLBACK = 0x4;
constexpr DWORD DMUS_TRACKCONFIG_CONTROL_ENABLED = 0x8;
constexpr DWORD DMUS_TRACKCONFIG_PLAY_ENABLED = 0x10;
constexpr DWORD DMUS_TRACKCONFIG_NOTIFICATION_ENABLED = 0x20;
// Comes to 0x8 | 0x10 | 0x20 = 0x38. The override and fallback bits are not part of it and must be
// asked for.
constexpr DWORD DMUS_TRACKCONFIG_DEFAULT = DMUS_TRACKCONFIG_CONTROL_ENABLED |
                                           DMUS_TRACKCONFIG_PLAY_ENABLED |
                                           DMUS_TRACKCONFIG_NOTIFICATION_ENABLED;

// All track groups.
constexpr DWORD DMUS_SEG_ALLTRACKS = 0x80000000;
// Equal to DMUS_SEG_ALLTRACKS, so code receiving the value cannot tell which name was used. It is
// one high bit, not a mask of all group bits.
constexpr DWORD DMUS_SEG_ANYTRACK = 0x80000000;

// Segment repeats without end.
constexpr DWORD DMUS_SEG_REPEAT_INFINITE = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Audio paths.

// Stages of GetObjectInPath.
constexpr DWORD DMUS_PATH_SEGMENT = 0x1000;
// Stages are numbers to compare whole, not flags: 0x3000 contains the bits of 0x1000 and 0x2000.
// The top digit names the stage and the next the object in it, with 1 a track, 2 a graph and 3 a
// tool for the segment, audio path and performance stages.
constexpr DWORD DMUS_PATH_SEGMENT_TRACK = 0x1100;
constexpr DWORD DMUS_PATH_SEGMENT_GRAPH = 0x1200;
constexpr DWORD DMUS_PATH_SEGMENT_TOOL = 0x1300;
constexpr DWORD DMUS_PATH_AUDIOPATH = 0x2000;
constexpr DWORD DMUS_PATH_AUDIOPATH_GRAPH = 0x2200;
constexpr DWORD DMUS_PATH_AUDIOPATH_TOOL = 0x2300;
constexpr DWORD DMUS_PATH_PERFORMANCE = 0x3000;
constexpr DWORD DMUS_PATH_PERFORMANCE_GRAPH = 0x3200;
constexpr DWORD DMUS_PATH_PERFORMANCE_TOOL = 0x3300;
constexpr DWORD DMUS_PATH_PORT = 0x4000;
constexpr DWORD DMUS_PATH_BUFFER = 0x6000;
constexpr DWORD DMUS_PATH_BUFFER_DMO = 0x6100;
constexpr DWORD DMUS_PATH_MIXIN_BUFFER = 0x7000;
constexpr DWORD DMUS_PATH_MIXIN_BUFFER_DMO = 0x7100;
constexpr DWORD DMUS_PATH_PRIMARY_BUFFER = 0x8000;

// Standard audio path types.
constexpr DWORD DMUS_APATH_SHARED_STEREOPLUSREVERB = 1;
constexpr DWORD DMUS_APATH_DYNAMIC_3D = 6;
constexpr DWORD DMUS_APATH_DYNAMIC_MONO = 7;
// The type InitStereoAudio passes for the default path.
constexpr DWORD DMUS_APATH_DYNAMIC_STEREO = 8;

// InitAudio features and parameters.
constexpr DWORD DMUS_AUDIOF_3D = 0x1;
constexpr DWORD DMUS_AUDIOF_ENVIRON = 0x2;
constexpr DWORD DMUS_AUDIOF_EAX = 0x4;
constexpr DWORD DMUS_AUDIOF_DMOS = 0x8;
constexpr DWORD DMUS_AUDIOF_STREAMING = 0x10;
constexpr DWORD DMUS_AUDIOF_BUFFERS = 0x20;
// The six feature bits together: 0x1 + 0x2 + 0x4 + 0x8 + 0x10 + 0x20 = 0x3F. Adding a feature bit
// means widening this value too.
constexpr DWORD DMUS_AUDIOF_ALL = 0x3F;

// Bits for dwValidData, each vouching for one field of DMUS_AUDIOPARAMS. InitStereoAudio sets 0x2
// | 0x4 = 0x6, so its voice count and sample rate count while the zeroed features and synthesizer
// class are not taken as requests.
constexpr DWORD DMUS_AUDIOPARAMS_FEATURES = 0x1;
constexpr DWORD DMUS_AUDIOPARAMS_VOICES = 0x2;
constexpr DWORD DMUS_AUDIOPARAMS_SAMPLERATE = 0x4;
constexpr DWORD DMUS_AUDIOPARAMS_DEFAULTSYNTH = 0x8;

struct DMUS_AUDIOPARAMS {
    // The caller must set this to the size of the structure before passing it, as InitStereoAudio
    // does.
    DWORD dwSize;
    BOOL fInitNow;
    DWORD dwValidData;
    DWORD dwFeatures;
    DWORD dwVoices;
    DWORD dwSampleRate;
    CLSID clsidDefaultSynth;
};

// ---------------------------------------------------------------------------
// Parameters (GetParam / SetParam).

struct DMUS_TIMESIGNATURE {
    // For a request at clock 5000 under a signature that began at 3072 this is -1928; add it to
    // the asked time to get the start back.
    MUSIC_TIME mtTime;  // start of the signature relative to the asked time (<= 0)
    // A beat lasts 4 * 768 / bBeat clocks, so 6/8 has beats of 384 and measures of 2304. Check
    // bBeat for zero before dividing.
    BYTE bBeatsPerMeasure;
    BYTE bBeat;  // note value of a beat: 4 = quarter
    WORD wGridsPerBeat;
};

struct DMUS_TEMPO_PARAM {
    MUSIC_TIME mtTime;  // start of the tempo relative to the asked time (<= 0)
    double dblTempo;    // beats per minute
};

struct DMUS_PLAY_MARKER_PARAM {
    MUSIC_TIME mtTime;  // marker in effect relative to the asked time (<= 0)
};

// Unlike the other relative times, this one looks forward: the distance from the asked time to the
// next permitted start point, zero when the asked time is one.
struct DMUS_VALID_START_PARAM {
    MUSIC_TIME mtTime;
};

// At this tempo a quarter lasts 60 ms, and at the minimum 60 seconds. A lower limit above zero
// keeps conversions that divide by the tempo finite.
constexpr double DMUS_TEMPO_MAX = 1000.0;
constexpr double DMUS_TEMPO_MIN = 1.0;
// The master tempo is a factor on the tempo, not a tempo: 0.5 turns 120 beats per minute into 60.
// It is a float, unlike the double of the tempo itself.
constexpr float DMUS_MASTERTEMPO_MAX = 100.0f;
constexpr float DMUS_MASTERTEMPO_MIN = 0.01f;

// Parameter identifiers.
constexpr GUID GUID_TimeSignature{
    0xD2AC28A4, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// Pairs with DMUS_TEMPO_PARAM. It differs from GUID_TimeSignature in the last digit of the first
// field only, so compare identifiers in full and by value; these constants have internal linkage,
// and their addresses differ between translation units.
constexpr GUID GUID_TempoParam{
    0xD2AC28A5, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr GUID GUID_Play_Marker{
    0xD8761A41, 0x801A, 0x11D3, {0x9B, 0xD1, 0xDA, 0xF7, 0xE1, 0xC3, 0xD8, 0x34}};
constexpr GUID GUID_Valid_Start_Time{
    0x7F6B1760, 0x1FDB, 0x11D3, {0x82, 0x26, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// The disable and enable identifiers are switches for SetParam and take no data. They stop or
// restore a track's answers about its time signature or tempo.
constexpr GUID GUID_DisableTimeSig{
    0x45FC707B, 0x1DB4, 0x11D2, {0xBC, 0xAC, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEB}};
constexpr GUID GUID_EnableTimeSig{
    0x45FC707C, 0x1DB4, 0x11D2, {0xBC, 0xAC, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEB}};
constexpr GUID GUID_DisableTempo{
    0x45FC707D, 0x1DB4, 0x11D2, {0xBC, 0xAC, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEB}};
constexpr GUID GUID_EnableTempo{
    0x45FC707E, 0x1DB4, 0x11D2, {0xBC, 0xAC, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEB}};
// Sent with SetParam to make band data download its instruments to the performance given as data;
// GUID_Unload undoes it, and the two should be balanced.
constexpr GUID GUID_Download{
    0xD2AC28A7, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr GUID GUID_Unload{
    0xD2AC28A8, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr GUID GUID_DownloadToAudioPath{
    0x9F2C0341, 0xC5C4, 0x11D3, {0x9B, 0xD1, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID GUID_UnloadFromAudioPath{
    0x9F2C0342, 0xC5C4, 0x11D3, {0x9B, 0xD1, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Tells the band track that the segment is a standard MIDI file. Set it before downloading,
// because it affects which instruments are chosen.
constexpr GUID GUID_StandardMIDIFile{
    0x06621075, 0xE92E, 0x11D1, {0xA8, 0xC5, 0x00, 0xC0, 0x4F, 0xA3, 0x72, 0x6E}};

// Global parameters of the performance.
constexpr GUID GUID_PerfMasterTempo{
    0xD2AC28B0, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// Its data is a LONG in hundredths of a decibel, while the master tempo takes a float; the size
// passed with a global parameter must match its type.
constexpr GUID GUID_PerfMasterVolume{
    0xD2AC28B1, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr GUID GUID_PerfMasterGrooveLevel{
    0xD2AC28B2, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr GUID GUID_PerfAutoDownload{
    0xFB09565B, 0x3631, 0x11D2, {0xBC, 0xB8, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEB}};

// Object classes and wildcards.
constexpr GUID GUID_DirectMusicAllTypes{
    0xD2AC2893, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// A wildcard for object lookup: with it, the index counts objects of any class along the chain
// instead of those of one class.
constexpr GUID GUID_All_Objects{
    0xAA114DE5, 0xC262, 0x4169, {0xA1, 0xC8, 0x23, 0xD6, 0x98, 0xCC, 0x73, 0xB5}};
constexpr GUID GUID_DefaultGMCollection{
    0xF17E8673, 0xC3B4, 0x11D1, {0x87, 0x0B, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr GUID GUID_Synth_Default{
    0x26BB9432, 0x45FE, 0x48D3, {0xA3, 0x75, 0x24, 0x72, 0xC5, 0xE3, 0xE7, 0x86}};
