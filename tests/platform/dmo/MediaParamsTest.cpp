// Parameter values and envelopes as a media object evaluates them block by block.
#include <gtest/gtest.h>

#include "platform/dmo/MediaParams.h"

namespace {

// The limits clamp what is set later, and the neutral value is where a parameter starts.
MP_PARAMINFO Range(MP_DATA lo, MP_DATA hi, MP_DATA neutral) {
    MP_PARAMINFO info{};
    info.mpType = MPT_FLOAT;
    info.mopCaps = MP_CAPS_CURVE_JUMP | MP_CAPS_CURVE_LINEAR;
    info.mpdMinValue = lo;
    info.mpdMaxValue = hi;
    info.mpdNeutralValue = neutral;
    return info;
}

// With the standard flags a segment starts from its own first value; the other flags used below
// replace it with the current or the neutral value.
MP_ENVELOPE_SEGMENT Segment(REFERENCE_TIME a, REFERENCE_TIME b, MP_DATA from, MP_DATA to,
                            MP_CURVE_TYPE curve, DWORD flags = MPF_ENVLP_STANDARD) {
    return MP_ENVELOPE_SEGMENT{a, b, from, to, curve, flags};
}

TEST(MediaParamsTest, ValuesStayInRangeAndStartNeutral) {
    dmo::CParamState p(Range(0, 1, 0));
    EXPECT_EQ(p.Value(), 0.0f);
    EXPECT_EQ(p.Set(3.0f), S_OK);
    EXPECT_EQ(p.Value(), 1.0f);
    p.Set(-2.0f);
    EXPECT_EQ(p.Value(), 0.0f);
    // The 7 is a marker: without an envelope, Evaluate must return false and leave the output
    // alone.
    MP_DATA v = 7;
    EXPECT_FALSE(p.Evaluate(100, &v));  // no envelope: nothing to report
    EXPECT_EQ(v, 7.0f);
}

TEST(MediaParamsTest, CurvesFollowTheirShapeAndTheLastSegmentEndsTheEnvelope) {
    struct Case {
        MP_CURVE_TYPE curve;
        MP_DATA atQuarter;
    };
    // Time 1250 is a quarter of the way from 1000 to 2000. The square curve gives 0.25 * 0.25 =
    // 0.0625, the inverse square the root, 0.5, and the sine (1 - cos(pi / 4)) / 2 = 0.1464466.
    // The jump keeps the start value until the segment ends.
    const Case cases[] = {{MP_CURVE_LINEAR, 0.25f},
                          {MP_CURVE_JUMP, 0.0f},
                          {MP_CURVE_SQUARE, 0.0625f},
                          {MP_CURVE_INVSQUARE, 0.5f},
                          {MP_CURVE_SINE, 0.1464466f}};
    for (const Case& c : cases) {
        dmo::CParamState p(Range(0, 1, 0));
        auto s = Segment(1000, 2000, 0.0f, 1.0f, c.curve);
        ASSERT_EQ(p.AddEnvelope(&s, 1), S_OK);
        MP_DATA v = -1;
        EXPECT_FALSE(p.Evaluate(999, &v)) << c.curve;
        ASSERT_TRUE(p.Evaluate(1250, &v)) << c.curve;
        EXPECT_NEAR(v, c.atQuarter, 1e-5f) << c.curve;
        EXPECT_EQ(p.Value(), v);
        // The first evaluation past the end still succeeds, so the caller receives the exact end
        // value, and only then is the envelope inactive.
        ASSERT_TRUE(p.Evaluate(2500, &v));
        EXPECT_EQ(v, 1.0f);
        EXPECT_FALSE(p.EnvelopeActive());
        EXPECT_EQ(p.Value(), 1.0f);  // the end value stays
    }
}

TEST(MediaParamsTest, SegmentsRunInTurnBeginAtTheCurrentValueAndFlush) {
    dmo::CParamState p(Range(0, 10, 5));
    p.Set(2.0f);
    // Listed later segment first, so the envelope must sort them. Both ignore their given start of
    // 0.
    MP_ENVELOPE_SEGMENT segs[] = {
        Segment(300, 400, 0.0f, 10.0f, MP_CURVE_LINEAR, MPF_ENVLP_BEGIN_CURRENTVAL),
        Segment(100, 200, 0.0f, 4.0f, MP_CURVE_LINEAR, MPF_ENVLP_BEGIN_CURRENTVAL),
    };
    ASSERT_EQ(p.AddEnvelope(segs, 2), S_OK);  // taken in time order
    MP_DATA v = 0;
    // Halfway through 100 to 200: 2 + (4 - 2) / 2 = 3.
    ASSERT_TRUE(p.Evaluate(150, &v));
    EXPECT_NEAR(v, 3.0f, 1e-5f);  // from 2 (current) towards 4
    ASSERT_TRUE(p.Evaluate(250, &v));
    EXPECT_NEAR(v, 4.0f, 1e-5f);  // between segments: the first one's end
    // The second segment takes its start when it begins, not when it is added: 4 + (10 - 4) / 2 =
    // 7.
    ASSERT_TRUE(p.Evaluate(350, &v));
    EXPECT_NEAR(v, 7.0f, 1e-5f);  // from 4 towards 10
    // A segment that ends before it begins is refused.
    auto bad = Segment(10, 5, 0, 1, MP_CURVE_LINEAR);
    EXPECT_EQ(p.AddEnvelope(&bad, 1), E_INVALIDARG);
    // The flushed span covers both segments, so the envelope ends, but the parameter keeps its
    // last computed value of 7 and does not return to neutral.
    EXPECT_EQ(p.Flush(0, 1000), S_OK);
    EXPECT_FALSE(p.EnvelopeActive());
    EXPECT_NEAR(p.Value(), 7.0f, 1e-5f);
    auto neutral = Segment(6000, 7000, 0, 0, MP_CURVE_LINEAR, MPF_ENVLP_BEGIN_NEUTRALVAL);
    ASSERT_EQ(p.AddEnvelope(&neutral, 1), S_OK);
    ASSERT_TRUE(p.Evaluate(6500, &v));
    EXPECT_NEAR(v, 2.5f, 1e-5f);  // from the neutral 5 towards 0
}

}  // namespace
