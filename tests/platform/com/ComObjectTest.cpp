/*
 * Checks the COM base classes with a small object that offers two unrelated interface chains. The
 * object is reached first through smart pointers and then through CoCreateInstance, which finds
 * its creator function in a table that must be filled beforehand. A shared counter of living
 * objects shows whether each test has given back its references. The last test covers the nested
 * initialisation count of a thread.
 */
#include <gtest/gtest.h>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComObject.h"

namespace {

struct IShape : IUnknown {
    static constexpr IID kIid{0x11111111, 0x1, 0x1, {1, 2, 3, 4, 5, 6, 7, 8}};
    using Base = IUnknown;
    virtual int Sides() = 0;
};

// Base names the parent interface. CSquare lists only IShape2 and IColour, yet must answer for
// IShape as well, which it can do by following this link.
struct IShape2 : IShape {
    static constexpr IID kIid{0x11111111, 0x2, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    using Base = IShape;
    virtual int Corners() = 0;
};

struct IColour : IUnknown {
    static constexpr IID kIid{0x22222222, 0x1, 0x1, {1, 2, 3, 4, 5, 6, 7, 8}};
    using Base = IUnknown;
    virtual int Red() = 0;
};

// Raised by the constructor and lowered by the destructor of CSquare, so 0 after a test means that
// no reference leaked.
int g_live = 0;

class CSquare : public com::ComObject<IShape2, IColour> {
public:
    CSquare() { ++g_live; }
    ~CSquare() override { --g_live; }
    int Sides() override { return 4; }
    int Corners() override { return 4; }
    int Red() override { return 255; }
};

constexpr CLSID kClsidSquare{0x33333333, 0x1, 0x1, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIidUnknownThing{0x44444444, 0x1, 0x1, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(ComObject, AnswersEveryInterfaceOfItsChainsWithOneIdentity) {
    {
        ComPtr<CSquare> sq = com::MakeCom<CSquare>();
        EXPECT_EQ(g_live, 1);
        ComPtr<IShape> shape = sq.As<IShape>();
        ComPtr<IShape2> shape2 = sq.As<IShape2>();
        ComPtr<IColour> colour = sq.As<IColour>();
        ASSERT_TRUE(shape && shape2 && colour);
        EXPECT_EQ(shape->Sides(), 4);
        EXPECT_EQ(colour->Red(), 255);
        // COM requires the same IUnknown pointer from every interface of an object. The two chains
        // are separate base subobjects with different addresses, so a plain cast from each would
        // not match.
        EXPECT_EQ(shape2.As<IUnknown>().Get(), colour.As<IUnknown>().Get());
        // Starts as a non-null value so that the null check afterwards proves the failed query
        // cleared it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(sq->QueryInterface(kIidUnknownThing, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(g_live, 0);
}

TEST(ComObject, CoCreateInstanceUsesBuiltinTable) {
    com::RegisterBuiltinClass(kClsidSquare, &com::CreateInstanceOf<CSquare>);
    ComPtr<IShape> shape;
    ASSERT_EQ(CoCreateInstance(kClsidSquare, nullptr, CLSCTX_INPROC_SERVER, IShape::kIid,
                               shape.ReleaseAndGetVoidAddress()),
              S_OK);
    EXPECT_EQ(shape->Sides(), 4);
    ComPtr<IShape> again;
    // A non-null outer object asks for aggregation, which must be refused without leaving an
    // object behind.
    EXPECT_EQ(CoCreateInstance(kClsidSquare, shape.Get(), CLSCTX_INPROC_SERVER, IShape::kIid,
                               again.ReleaseAndGetVoidAddress()),
              CLASS_E_NOAGGREGATION);
    // Drops the last reference, since the refused call gave none to the other pointer.
    shape.Reset();
    EXPECT_EQ(g_live, 0);
    com::UnregisterBuiltinClass(kClsidSquare);
    EXPECT_EQ(CoCreateInstance(kClsidSquare, nullptr, CLSCTX_INPROC_SERVER, IShape::kIid,
                               shape.ReleaseAndGetVoidAddress()),
              REGDB_E_CLASSNOTREG);
}

TEST(ComObject, InitialisationCountsPerThread) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE means already initialised, but it still counts and needs its own CoUninitialize.
    // S_OK on the third call shows that two calls brought the count back to zero.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

}  // namespace
