// The capture filter as the engine meets it: made by class through the
// registry, types set to the mix format, blocks processed in place.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/com/Marshal.h"
#include "platform/com/Stream.h"
#include "platform/dmo/MediaParams.h"
#include "platform/dmo/PropertyPage.h"
#include "platform/os/DebugTrace.h"
#include "tests/capture/PcmtapServer.h"

namespace {

using capture_test::CreateFilter;
using capture_test::Drain;
using capture_test::Pass;
using capture_test::Ramp;

// A memory stream of the bytes written to it, readable from the start.
class ByteStream final : public com::ComObject<IStream> {
public:
    std::string bytes;
    // Read position only. Writes append without moving it, so saved data can be loaded from the
    // same stream without a Seek, which isn't supported.
    std::size_t pos = 0;
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        // Cut to what is left. Since pos grows only by what was read, it doesn't pass the end and
        // the subtraction can't wrap.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(cb, bytes.size() - pos));
        std::memcpy(pv, bytes.data() + pos, n);
        pos += n;
        // A short or empty read still returns S_OK, so this count is the reader's only sign that
        // data ran out.
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        bytes.append(static_cast<const char*>(pv), cb);
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

WAVEFORMATEX Stereo16() {
    // The derived fields have to agree with the rest: 2 channels of 16 bits make a 4-byte block,
    // and 44100 * 4 is 176400 bytes per second.
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
}

// A type with the given wave header, as a caller might offer it.
struct OfferedType {
    DMO_MEDIA_TYPE mt{};
    explicit OfferedType(const WAVEFORMATEX& wf) {
        // Allocates the format block that the header is copied into below; the destructor releases
        // it.
        MoInitMediaType(&mt, sizeof wf);
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        mt.formattype = FORMAT_WaveFormatEx;
        std::memcpy(mt.pbFormat, &wf, sizeof wf);
    }
    ~OfferedType() { MoFreeMediaType(&mt); }
    // Valid as long as the object. A temporary passed as OfferedType(wf).get() lives until the
    // call it is written in returns.
    const DMO_MEDIA_TYPE* get() const { return &mt; }
};

// A filter without types or streaming resources, for cases that set these up themselves.
// CreateFilter would have done both already.
ComPtr<IMediaObject> NewObject() {
    ComPtr<IMediaObject> dmo;
    CoCreateInstance(CLSID_Pcmtap, nullptr, CLSCTX_INPROC, IID_IMediaObject,
                     dmo.ReleaseAndGetVoidAddress());
    return dmo;
}

// A named test body. The filter cases share little beyond the registry, so each row holds code
// instead of data.
struct Case {
    const char* name;
    std::function<void()> run;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PcmtapCase : public ::testing::TestWithParam<Case> {
protected:
    // Built before each case and destroyed after its body has released its filters, so the class
    // is registered for as long as the case creates objects.
    capture_test::ScratchRegistry m_registry;
};

const Case kCases[] = {
    {"NewObjectIsMutedAndCapturesNothingWhenNotCapturing",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter();
         ASSERT_TRUE(tap);
         // 882 values are 441 stereo frames, 10 ms at 44.1 kHz. They pass before StartCapture, so
         // the read after it must find nothing.
         const std::vector<SHORT> out = Pass(tap.Get(), Ramp(882));
         EXPECT_EQ(out, std::vector<SHORT>(882, 0));
         ASSERT_EQ(tap->StartCapture(), S_OK);
         EXPECT_TRUE(Drain(tap.Get(), 10000).empty());
         EXPECT_EQ(tap->IsCapturing(), S_OK);
         tap->StopCapture();
         // S_FALSE is also a success code, so callers have to compare with S_OK; SUCCEEDED would
         // be true in both states.
         EXPECT_EQ(tap->IsCapturing(), S_FALSE);
     }},
    {"NewObjectAnswersGetMuteNeutralWhileSilentUntilUnmuted",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter();
         bool mute = true;
         ASSERT_EQ(tap->GetMute(&mute), S_OK);
         // The initial silence isn't the mute setting: a new filter reports false and still
         // outputs zeros.
         EXPECT_FALSE(mute);
         EXPECT_EQ(Pass(tap.Get(), Ramp(8)), std::vector<SHORT>(8, 0));
         bool off = false;
         // Setting false changes no reported value, yet it ends the initial silence.
         ASSERT_EQ(tap->SetMute(&off), S_OK);
         EXPECT_EQ(Pass(tap.Get(), Ramp(8)), Ramp(8));
     }},
    {"UnmutedPassesAndCaptures441Frames",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         tap->StartCapture();
         EXPECT_EQ(Pass(tap.Get(), Ramp(882)), Ramp(882));
         EXPECT_EQ(Drain(tap.Get(), 10000), Ramp(882));
     }},
    {"MutedOutputIsSilentButCapturesTheInput",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(true);
         tap->StartCapture();
         EXPECT_EQ(Pass(tap.Get(), Ramp(882)), std::vector<SHORT>(882, 0));
         // The block is silenced in place, so the input has to be captured before the zeros are
         // written over it.
         EXPECT_EQ(Drain(tap.Get(), 10000), Ramp(882));
     }},
    {"FullBufferDropsAndReadsOldestFirst",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         tap->StartCapture();
         // Exactly as many values as the capture buffer holds, so the 882 that follow find no
         // room.
         const std::vector<SHORT> all = Ramp(10000);
         Pass(tap.Get(), all);
         EXPECT_EQ(Pass(tap.Get(), Ramp(882, 5)), Ramp(882, 5));  // still audible
         const std::vector<SHORT> first = Drain(tap.Get(), 4000);
         EXPECT_EQ(first, std::vector<SHORT>(all.begin(), all.begin() + 4000));
         // Asks for more than the 6000 left. If any of the later 882 had been stored, they would
         // show up at the end here.
         const std::vector<SHORT> rest = Drain(tap.Get(), 10000);
         EXPECT_EQ(rest, std::vector<SHORT>(all.begin() + 4000, all.end()));
     }},
    {"ReadingMoreThanHeldTakesAll",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         tap->StartCapture();
         Pass(tap.Get(), Ramp(300));
         EXPECT_EQ(Drain(tap.Get(), 10000).size(), 300u);
         // Reading removes what it returns, so a second read of the same data finds nothing.
         EXPECT_TRUE(Drain(tap.Get(), 10000).empty());
     }},
    {"ReadingWhileNotCapturingLeavesTheCount",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         SHORT buf[4];
         // A marker value: the call succeeds without writing the count, so a caller has to set it
         // beforehand, as Drain does with 0.
         DWORD n = 77;
         EXPECT_EQ(tap->ReadSamples(buf, 4, &n), S_OK);
         EXPECT_EQ(n, 77u);
     }},
    {"InputTypesAreChecked",
     [] {
         ComPtr<IMediaObject> dmo = NewObject();
         WAVEFORMATEX wf = Stereo16();
         // Block size and byte rate are adjusted to match 24 bits, 2 * 3 = 6 bytes per frame, so
         // only the depth can be the reason for refusal.
         wf.wBitsPerSample = 24;
         wf.nBlockAlign = 6;
         wf.nAvgBytesPerSec = 44100 * 6;
         EXPECT_EQ(dmo->SetInputType(0, OfferedType(wf).get(), 0), DMO_E_TYPE_NOT_ACCEPTED);
         wf = Stereo16();
         // The reverse case: an accepted depth with a byte rate that contradicts it, 44100 where
         // 176400 belongs.
         wf.nAvgBytesPerSec = 44100;
         EXPECT_EQ(dmo->SetInputType(0, OfferedType(wf).get(), 0), DMO_E_TYPE_NOT_ACCEPTED);
         EXPECT_EQ(dmo->SetInputType(0, OfferedType(Stereo16()).get(), DMO_SET_TYPEF_TEST_ONLY),
                   S_OK);
         DMO_MEDIA_TYPE cur;
         EXPECT_EQ(dmo->GetInputCurrentType(0, &cur), DMO_E_TYPE_NOT_SET);  // only tested
         EXPECT_EQ(dmo->SetInputType(1, OfferedType(Stereo16()).get(), 0),
                   DMO_E_INVALIDSTREAMINDEX);
         // The defined flags are 1 for testing and 2 for clearing; 4 is neither and is refused
         // even with a good type.
         EXPECT_EQ(dmo->SetInputType(0, OfferedType(Stereo16()).get(), 4), E_INVALIDARG);
     }},
    {"OutputTypeMustMatchTheInputInEveryHeaderByte",
     [] {
         ComPtr<IMediaObject> dmo = NewObject();
         ASSERT_EQ(dmo->SetInputType(0, OfferedType(Stereo16()).get(), 0), S_OK);
         for (std::size_t i = 0; i < sizeof(WAVEFORMATEX); ++i) {
             WAVEFORMATEX wf = Stereo16();
             // Flips the lowest bit of one byte at a time, so the header differs from the input
             // type in a single place, for example 17 bits instead of 16.
             reinterpret_cast<BYTE*>(&wf)[i] ^= 0x01;
             EXPECT_EQ(dmo->SetOutputType(0, OfferedType(wf).get(), 0), DMO_E_TYPE_NOT_ACCEPTED)
                 << "byte " << i;
         }
         // The unchanged header is accepted after all the refusals, so those didn't disturb the
         // input type.
         EXPECT_EQ(dmo->SetOutputType(0, OfferedType(Stereo16()).get(), 0), S_OK);
     }},
    {"TypeEnumerationEndsAfterTwo",
     [] {
         ComPtr<IMediaObject> dmo = NewObject();
         DMO_MEDIA_TYPE mt;
         ASSERT_EQ(dmo->GetInputType(0, 1, &mt), S_OK);
         EXPECT_EQ(mt.subtype, MEDIASUBTYPE_IEEE_FLOAT);
         // A successful GetInputType hands over a format block that the caller has to free. The
         // failing calls below give nothing to free.
         MoFreeMediaType(&mt);
         EXPECT_EQ(dmo->GetInputType(0, 2, &mt), DMO_E_NO_MORE_ITEMS);
         // Running past the end is reported even when no place for the type is given.
         EXPECT_EQ(dmo->GetOutputType(0, 2, nullptr), DMO_E_NO_MORE_ITEMS);
     }},
    {"SaveAndLoadOneByte",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         bool on = true;
         tap->SetMute(&on);
         ComPtr<IPersistStream> persist;
         ASSERT_EQ(tap.As(&persist), S_OK);
         auto stream = com::MakeCom<ByteStream>();
         ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
         // The whole saved state is one byte holding the mute setting.
         EXPECT_EQ(stream->bytes, std::string(1, '\x01'));
         // Saving with TRUE clears the dirty flag.
         EXPECT_EQ(persist->IsDirty(), S_FALSE);

         // Starts unmuted, so silence after Load can only come from the loaded byte.
         ComPtr<IPcmtap> target = CreateFilter(false);
         ComPtr<IPersistStream> loader;
         target.As(&loader);
         ASSERT_EQ(loader->Load(stream.Get()), S_OK);
         EXPECT_EQ(loader->IsDirty(), S_FALSE);
         EXPECT_EQ(Pass(target.Get(), Ramp(4)), std::vector<SHORT>(4, 0));
         // The stream returns zero bytes with S_OK, so the filter has to check the count to notice
         // the missing state.
         EXPECT_EQ(loader->Load(stream.Get()), E_FAIL);  // nothing left to read
     }},
    {"EnvelopeSwitchesTheMuteAtItsTime",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         ComPtr<IMediaParams> params;
         ASSERT_EQ(tap.As(&params), S_OK);
         // Jump to muted at 10 ms, back to audible at 20 ms.
         MP_ENVELOPE_SEGMENT segs[2] = {
             {0, 100'000, 0.0f, 1.0f, MP_CURVE_JUMP, 0},
             {100'000, 200'000, 1.0f, 0.0f, MP_CURVE_JUMP, 0},
         };
         // Times are in 100 ns units, so 100'000 is 10 ms. A jump curve holds its start value and
         // takes the end value at the segment's end.
         ASSERT_EQ(params->AddEnvelope(0, 2, segs), S_OK);
         EXPECT_EQ(Pass(tap.Get(), Ramp(8), 50'000), Ramp(8));
         EXPECT_EQ(Pass(tap.Get(), Ramp(8), 100'000), std::vector<SHORT>(8, 0));
         EXPECT_EQ(Pass(tap.Get(), Ramp(8), 150'000), std::vector<SHORT>(8, 0));
         // The end of the last segment already has its end value, so audio is back exactly at 20
         // ms and not one block later.
         EXPECT_EQ(Pass(tap.Get(), Ramp(8), 200'000), Ramp(8));
         // The filter has a single parameter, index 0.
         EXPECT_EQ(params->SetParam(1, 0.0f), E_INVALIDARG);
     }},
    {"ProcessAfterTheTypesWereClearedIsRefused",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         ComPtr<IMediaObject> dmo;
         tap.As(&dmo);
         ASSERT_EQ(dmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
         ComPtr<IMediaObjectInPlace> ip;
         tap.As(&ip);
         std::vector<SHORT> block = Ramp(8);
         // The refusal names the missing type; the block isn't processed in the format that
         // applied before.
         EXPECT_EQ(ip->Process(16, reinterpret_cast<BYTE*>(block.data()), 0, 0),
                   DMO_E_TYPE_NOT_SET);
     }},
    {"ProcessOutputWritesWholeFramesOnly",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         ComPtr<IMediaObject> dmo;
         tap.As(&dmo);
         ComPtr<IMediaBuffer> in, out;
         ASSERT_EQ(dmo::CreateMediaBuffer(16, in.ReleaseAndGetAddressOf()), S_OK);
         // Room for two and a half frames. The filter may fill only 8 of the 10 bytes and has to
         // keep the rest for another call.
         ASSERT_EQ(dmo::CreateMediaBuffer(10, out.ReleaseAndGetAddressOf()), S_OK);
         BYTE* p = nullptr;
         in->GetBufferAndLength(&p, nullptr);
         const std::vector<SHORT> frames = Ramp(8);  // four stereo frames
         std::memcpy(p, frames.data(), 16);
         in->SetLength(16);
         ASSERT_EQ(dmo->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
         std::vector<SHORT> got;
         // Two rounds are enough for 16 bytes at 8 a round. The limit of four keeps the test from
         // looping forever if the filter never reports completion.
         for (int round = 0; round < 4; ++round) {
             // Empties the buffer, so each round's length counts only its own output.
             out->SetLength(0);
             DMO_OUTPUT_DATA_BUFFER ob{out.Get(), 0, 0, 0};
             DWORD status = 0;
             ASSERT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_OK);
             BYTE* q = nullptr;
             DWORD len = 0;
             out->GetBufferAndLength(&q, &len);
             EXPECT_EQ(len % 4, 0u) << "a frame was split";
             const auto* s = reinterpret_cast<const SHORT*>(q);
             // The length is in bytes and the pointer steps in 16-bit values, so half the length
             // is the number of values.
             got.insert(got.end(), s, s + len / 2);
             // Without this flag the filter has no more output from the held input.
             if (!(ob.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE)) break;
         }
         EXPECT_EQ(got, frames);  // left and right stay in their places
         DMO_OUTPUT_DATA_BUFFER ob{out.Get(), 0, 0, 0};
         DWORD status = 0;
         EXPECT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_FALSE);  // the input is used up
     }},
    {"ProcessOutputAfterTheTypesWereClearedIsRefused",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         ComPtr<IMediaObject> dmo;
         tap.As(&dmo);
         ComPtr<IMediaBuffer> in, out;
         dmo::CreateMediaBuffer(16, in.ReleaseAndGetAddressOf());
         dmo::CreateMediaBuffer(16, out.ReleaseAndGetAddressOf());
         in->SetLength(16);
         // Leaves an input held by the filter, with no output taken from it yet.
         ASSERT_EQ(dmo->ProcessInput(0, in.Get(), 0, 0, 0), S_OK);
         // Clearing a type of the pair lets the held input go.
         ASSERT_EQ(dmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR), S_OK);
         ASSERT_EQ(dmo->ProcessInput(0, in.Get(), 0, 0, 0), DMO_E_TYPE_NOT_SET);
         DMO_OUTPUT_DATA_BUFFER ob{out.Get(), 0, 0, 0};
         DWORD status = 0;
         // S_FALSE means there is nothing to output. The old buffer must not come out under types
         // that no longer apply.
         EXPECT_EQ(dmo->ProcessOutput(0, 1, &ob, &status), S_FALSE);
     }},
    {"AnswersItsInterfacesAndPages",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter();
         for (const IID& iid :
              {IID_IMediaObject, IID_IMediaObjectInPlace, IID_IMediaParams, IID_IMediaParamInfo,
               IID_IPersistStream, IID_ISpecifyPropertyPages, IID_IPcmtap, IID_IMarshal}) {
             ComPtr<IUnknown> itf;
             EXPECT_EQ(tap->QueryInterface(iid, itf.ReleaseAndGetVoidAddress()), S_OK)
                 << com::FormatGuid(iid);
         }
         ComPtr<ISpecifyPropertyPages> pages;
         tap.As(&pages);
         CAUUID ids{};
         ASSERT_EQ(pages->GetPages(&ids), S_OK);
         ASSERT_EQ(ids.cElems, 1u);
         EXPECT_EQ(ids.pElems[0], CLSID_PcmtapProp);
         // The page list is allocated for the caller, who has to free it with the COM allocator.
         CoTaskMemFree(ids.pElems);
         ComPtr<IMediaParamInfo> info;
         tap.As(&info);
         WCHAR* text = nullptr;
         ASSERT_EQ(info->GetParamText(0, &text), S_OK);
         // The text is several null-terminated strings in a row, so the length is given
         // explicitly; without it the comparison would end after the first "Mute".
         EXPECT_EQ(std::u16string(text, 11), std::u16string(u"Mute\0\0Mute\0\0", 11));
         CoTaskMemFree(text);
         MP_PARAMINFO pi{};
         ASSERT_EQ(info->GetParamInfo(0, &pi), S_OK);
         EXPECT_EQ(pi.mpType, MPT_BOOL);
         EXPECT_EQ(info->GetParamInfo(1, &pi), E_INVALIDARG);
     }},
    {"MarshalsItsOwnPointerWithinTheProcess",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter();
         ComPtr<IMarshal> marshal;
         ASSERT_EQ(tap.As(&marshal), S_OK);
         auto stream = com::MakeCom<ByteStream>();
         ASSERT_EQ(marshal->MarshalInterface(stream.Get(), IID_IPcmtap, tap.Get(), MSHCTX_INPROC,
                                             nullptr, MSHLFLAGS_NORMAL),
                   S_OK);
         ComPtr<IPcmtap> other;
         ASSERT_EQ(marshal->UnmarshalInterface(stream.Get(), IID_IPcmtap,
                                               other.ReleaseAndGetVoidAddress()),
                   S_OK);
         // Within one process the result is the same pointer, not a proxy.
         EXPECT_EQ(other, tap);
         // The private pointer means nothing on another machine, so that context is refused.
         EXPECT_EQ(marshal->MarshalInterface(stream.Get(), IID_IPcmtap, tap.Get(),
                                             MSHCTX_DIFFERENTMACHINE, nullptr, MSHLFLAGS_NORMAL),
                   E_NOTIMPL);
     }},
    {"CloneCarriesMuteAndTypes",
     [] {
         ComPtr<IPcmtap> tap = CreateFilter(false);
         ComPtr<IMediaObjectInPlace> ip;
         tap.As(&ip);
         ComPtr<IMediaObjectInPlace> copy;
         // The copy gets no types and no SetMute call. A new filter would refuse or silence the
         // block, so sound passing unchanged shows that both were carried over.
         ASSERT_EQ(ip->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
         std::vector<SHORT> block = Ramp(8);
         ASSERT_EQ(copy->Process(16, reinterpret_cast<BYTE*>(block.data()), 0, 0), S_OK);
         EXPECT_EQ(block, Ramp(8));
     }},
};

TEST_P(PcmtapCase, Behaves) {
    // Checked first, because without a registered server no filter can be created and the bodies
    // would work on null pointers.
    ASSERT_EQ(m_registry.RegisterResult(), S_OK);
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Filter, PcmtapCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(PcmtapTrace, AFilterWithoutSavedStateSaysSo) {
    capture_test::ScratchRegistry registry;
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    std::string traced;
    // The sink refers to the local string, so the previous sink is put back before the string goes
    // away.
    auto old = os::SetDebugTraceSink([&](std::string_view t) { traced += t; });
    ComPtr<IPcmtap> quiet = CreateFilter();
    ASSERT_TRUE(quiet);
    EXPECT_NE(traced.find("Pcmtap: created without saved state, muted"), std::string::npos)
        << traced;
    traced.clear();
    // A filter given its state before streaming says nothing.
    ComPtr<IMediaObject> dmo = NewObject();
    ComPtr<IPersistStream> persist;
    dmo.As(&persist);
    auto stream = com::MakeCom<ByteStream>();
    // One zero byte is a saved unmuted state. The length is explicit because a plain "\0" literal
    // would give an empty string.
    stream->bytes = std::string(1, '\0');
    ASSERT_EQ(persist->Load(stream.Get()), S_OK);
    ASSERT_EQ(capture_test::SetStereo16(dmo.Get()), S_OK);
    ASSERT_EQ(dmo->AllocateStreamingResources(), S_OK);
    EXPECT_EQ(traced, "");
    os::SetDebugTraceSink(std::move(old));
}

// An outer object that aggregates the filter.
class Outer final : public com::ComObject<IPersist> {
public:
    HRESULT GetClassID(CLSID* c) override {
        *c = GUID_NULL;
        return S_OK;
    }
    // The filter's own IUnknown, through which the outer object controls the filter's lifetime.
    ComPtr<IUnknown> inner;

protected:
    // Passes requests for interfaces that the outer object lacks to the filter, which makes the
    // two look like one object.
    HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
};

TEST(PcmtapAggregation, InnerAnswersForTheOuterObject) {
    capture_test::ScratchRegistry registry;
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    auto outer = com::MakeCom<Outer>();
    ComPtr<IPcmtap> wrong;
    // COM allows only IUnknown to be requested when aggregating, since the outer object needs the
    // one interface that doesn't delegate back to it.
    EXPECT_EQ(CoCreateInstance(CLSID_Pcmtap, outer->Identity(), CLSCTX_INPROC, IID_IPcmtap,
                               wrong.ReleaseAndGetVoidAddress()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_Pcmtap, outer->Identity(), CLSCTX_INPROC, IID_IUnknown,
                               outer->inner.ReleaseAndGetVoidAddress()),
              S_OK);
    ComPtr<IPcmtap> tap;
    ASSERT_EQ(outer->QueryInterface(IID_IPcmtap, tap.ReleaseAndGetVoidAddress()), S_OK);
    // Every interface of the filter leads back to the outer object.
    ComPtr<IPersist> back;
    EXPECT_EQ(tap->QueryInterface(IID_IPersist, back.ReleaseAndGetVoidAddress()), S_OK);
    ComPtr<IUnknown> id;
    tap->QueryInterface(IID_IUnknown, id.ReleaseAndGetVoidAddress());
    // An object has a single identity in COM, so asking the filter for IUnknown has to give the
    // outer object's.
    EXPECT_EQ(id.Get(), outer->Identity());
    // These references are counted on the outer object and don't keep the filter alive, so they
    // have to go before inner does.
    tap = nullptr;
    back = nullptr;
    id = nullptr;
    outer->inner = nullptr;  // breaks the cycle as an outer object does in its destructor
}

}  // namespace
