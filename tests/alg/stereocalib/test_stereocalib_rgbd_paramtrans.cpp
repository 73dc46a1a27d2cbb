// Transfer of an RGB-D calibration result to other image sizes, against the
// scaling written out here field by field: the scaled fields, the fixed
// elements of P1, P2 and Q, the untouched output bytes, the caller's input
// left as it was, and the refused size combinations. Also the conversion of
// the stereo estimation's 1104-byte record into the 1032-byte form, and the
// RGB-D workers' refusal of missing images and the calibration size functions'
// refusal of images too large to count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qxb3d_binostereo_calib.h"
#include "qxb3d_binostereo_calibproc.h"
#include "rgbd_record.h"

namespace {

using Result = _QXB3D_BINOSTEREO_RGBD_CALIB_OUTPUT;

float G(const uint8_t* p, size_t offset) {
    float v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// A result whose every float slot holds a distinct value (1 + i / 64).
Result Filled() {
    Result r;
    for (size_t i = 0; i < sizeof r / 4; ++i) {
        const float v = 1.0f + static_cast<float>(i) / 64.0f;
        std::memcpy(reinterpret_cast<uint8_t*>(&r) + 4 * i, &v, 4);
    }
    return r;
}

QXB_ALG_STATUS Transfer(const std::vector<QXBI_SIZE>& z, const Result& in, Result& out) {
    return QXB3D_BINOSTEREO_RGBD_ParamTrans(z[0], z[1], z[2], z[3].width, z[4].width, z[5].width, in.stereo, in.camera,
                                            in.block16, in.block64, out.stereo, out.camera, out.block16, out.block64);
}

// Byte offsets within the 1368-byte result of the fields the transfer
// writes, with the factor each gets (0: copied, -1: set to 1, -2: divided back).
struct Field {
    size_t offset;
    int kind;  // 1 scaled, 0 copied, -1 set to 1.0, -2 keeps its unscaled value
};

std::vector<Field> Written() {
    std::vector<Field> f;
    for (size_t cam : {size_t{0}, size_t{256}, size_t{1032}}) {
        for (int i = 0; i < 9; ++i) f.push_back({cam + 4 * i, (i == 0 || i == 2 || i == 4 || i == 5) ? 1 : 0});
        for (int i = 0; i < 5; ++i) f.push_back({cam + 36 + 4 * i, 0});
    }
    for (int i = 0; i < 30; ++i) f.push_back({512 + 4 * static_cast<size_t>(i), 0});  // R, T, F, E
    for (int i = 0; i < 18; ++i) f.push_back({796 + 4 * static_cast<size_t>(i), 0});  // R1, R2
    for (size_t p : {size_t{868}, size_t{916}})
        for (int i = 0; i < 12; ++i) f.push_back({p + 4 * i, i == 10 ? -1 : 1});
    for (int i = 0; i < 16; ++i)
        f.push_back({964 + 4 * static_cast<size_t>(i), i == 0 || i == 5 ? -1 : i == 14 ? -2 : 1});
    for (int i = 0; i < 16; ++i) f.push_back({1288 + 4 * static_cast<size_t>(i), 0});
    for (int i = 0; i < 4; ++i) f.push_back({1352 + 4 * static_cast<size_t>(i), 1});
    return f;
}

TEST(RgbdParamTrans, ScalesTheWrittenFieldsAndLeavesEveryOtherByte) {
    struct Case {
        const char* name;
        std::vector<QXBI_SIZE> sizes;
        float s;
    };
    const Case cases[] = {
        {"1280 -> 640 for all three",
         {{1280, 960}, {1280, 960}, {1280, 960}, {640, 480}, {640, 480}, {640, 480}},
         0.5f},
        {"different cameras, one factor", {{1280, 960}, {640, 400}, {1920, 1080}, {320, 1}, {160, 2}, {480, 3}}, 0.25f},
        {"upscale", {{640, 480}, {640, 480}, {800, 600}, {1280, 0}, {1280, 0}, {1600, 0}}, 2.0f},
        {"same size", {{640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480}, {640, 480}}, 1.0f},
    };
    const std::vector<Field> written = Written();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result in = Filled();
        const Result keep = in;
        Result out;
        std::memset(&out, 0xA5, sizeof out);
        ASSERT_EQ(Transfer(c.sizes, in, out), QXB_STS_OK);
        EXPECT_EQ(std::memcmp(&in, &keep, sizeof in), 0) << "the input changed";
        const auto* ib = reinterpret_cast<const uint8_t*>(&in);
        const auto* ob = reinterpret_cast<const uint8_t*>(&out);
        std::vector<bool> isWritten(sizeof out, false);
        for (const Field& f : written) {
            SCOPED_TRACE(f.offset);
            for (size_t b = 0; b < 4; ++b) isWritten[f.offset + b] = true;
            const float v = G(ib, f.offset);
            float want = v;
            if (f.kind == 1) want = v * c.s;
            if (f.kind == -1) want = 1.0f;
            if (f.kind == -2) want = v * c.s / c.s;
            EXPECT_EQ(G(ob, f.offset), want);
        }
        for (size_t b = 0; b < sizeof out; ++b) {
            if (!isWritten[b]) {
                ASSERT_EQ(ob[b], 0xA5) << "byte " << b << " was written";
            }
        }
        // A second call on the same input gives the same output.
        Result again;
        std::memset(&again, 0xA5, sizeof again);
        ASSERT_EQ(Transfer(c.sizes, in, again), QXB_STS_OK);
        EXPECT_EQ(std::memcmp(&again, &out, sizeof out), 0);
    }
}

TEST(RgbdParamTrans, OutputMayBeTheInput) {
    Result r = Filled();
    const Result in = r;
    Result want;
    std::memset(&want, 0, sizeof want);
    const std::vector<QXBI_SIZE> z = {{1280, 960}, {1280, 960}, {1280, 960}, {640, 480}, {640, 480}, {640, 480}};
    ASSERT_EQ(Transfer(z, in, want), QXB_STS_OK);
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_ParamTrans(z[0], z[1], z[2], 640, 640, 640, r.stereo, r.camera, r.block16,
                                               r.block64, r.stereo, r.camera, r.block16, r.block64),
              QXB_STS_OK);
    // Fields written agree with a transfer into a separate record.
    for (const Field& f : Written()) {
        EXPECT_EQ(G(reinterpret_cast<const uint8_t*>(&r), f.offset),
                  G(reinterpret_cast<const uint8_t*>(&want), f.offset))
            << f.offset;
    }
}

TEST(RgbdParamTrans, RefusedSizesWriteNothing) {
    struct Case {
        const char* name;
        std::vector<QXBI_SIZE> sizes;
    };
    const Case cases[] = {
        {"factors 0.5 and 0.5000001", {{1280, 960}, {10000000, 1}, {1280, 960}, {640, 1}, {5000001, 1}, {640, 1}}},
        {"third camera off", {{1280, 960}, {1280, 960}, {1280, 960}, {640, 480}, {640, 480}, {641, 480}}},
        {"source width 0", {{0, 960}, {1280, 960}, {1280, 960}, {640, 480}, {640, 480}, {640, 480}}},
        {"source height 0", {{1280, 960}, {1280, 960}, {1280, 0}, {640, 480}, {640, 480}, {640, 480}}},
        {"target width 0", {{1280, 960}, {1280, 960}, {1280, 960}, {0, 480}, {0, 480}, {0, 480}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result in = Filled();
        Result out;
        std::memset(&out, 0x5A, sizeof out);
        EXPECT_EQ(Transfer(c.sizes, in, out), QXB_STS_ERR_NULL_PTR);
        for (size_t b = 0; b < sizeof out; ++b) ASSERT_EQ(reinterpret_cast<const uint8_t*>(&out)[b], 0x5A) << b;
    }
    Result r = Filled();
    EXPECT_EQ(QXB3D_BINOSTEREO_RGBD_ParamTrans({640, 480}, {640, 480}, {640, 480}, 320, 320, 320, r.stereo, nullptr,
                                               r.block16, r.block64, r.stereo, r.camera, r.block16, r.block64),
              QXB_STS_ERR_NULL_PTR);
}

TEST(StereoRecord, FullRecordConvertsWithoutTheNewCameraMatrices) {
    // Full record: float slot i holds i (the row maximum sits in slot 275).
    std::vector<float> full(qx::stereocalib::kFullRecordBytes / 4);
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<float>(i);
    // One byte more than the record, to see that nothing beyond it is written.
    std::vector<uint8_t> out(1033, 0xEE);
    qx::stereocalib::StereoRecord r;
    qx::stereocalib::fullToStereoRecord(full.data(), &r);
    std::memcpy(out.data(), &r, sizeof r);
    std::vector<float> got(258);
    std::memcpy(got.data(), out.data(), 1032);
    for (size_t i = 0; i < 199; ++i) ASSERT_EQ(got[i], static_cast<float>(i)) << i;             // blocks, result, flags
    for (size_t i = 0; i < 42; ++i) ASSERT_EQ(got[199 + i], static_cast<float>(199 + i)) << i;  // R1 R2 P1 P2
    for (size_t i = 0; i < 16; ++i) ASSERT_EQ(got[241 + i], static_cast<float>(259 + i)) << i;  // Q after K1' K2'
    EXPECT_EQ(got[257], 275.0f);                                                                // row maximum
    EXPECT_EQ(out[1032], 0xEE);
}

}  // namespace

// Direct calls of the RGB-D workers: a missing board image among the views
// (type 8; type 10's corner collection refuses it itself) or a missing extra
// image with the focal correction on is refused before any image is read;
// with the correction off the extra images are not needed.
TEST(RgbdWorkers, MissingImagesAreRefused) {
    constexpr int kViews = 5;
    const QXBI_SIZE size{640, 480};
    const std::vector<uint8_t> blank(static_cast<size_t>(size.width) * static_cast<size_t>(size.height), 128);
    const int32_t board[17] = {9, 6, 1, 0, 18, 15, 7, 1, 1, 50, 20, 40, 2, 0, 1, 0, 1};
    _QXB3D_BINOSTEREO_ESTIMATE_CALIB_CFG est{};
    _QXB3D_BINOSTEREO_STEREO_CALIB_CFG stereo{};
    std::memcpy(est.stBoard.nField, board, sizeof board);
    std::memcpy(stereo.stBoard.nField, board, sizeof board);
    est.nCols = stereo.nCols = 9;
    est.nRows = stereo.nRows = 6;
    est.fSquareSize = stereo.fSquareSize = 20.0f;
    est.nTwo = 2;
    est.nOne = stereo.nOne = 1;
    uint64_t bytes = 0;
    ASSERT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(size, kViews, kViews, &bytes), QXB_STS_OK);
    std::vector<uint8_t> scratch(bytes);
    const int32_t boards[kViews] = {1, 1, 1, 1, 1};
    ZVA_IMAGE extra{1, size.width, size.height, {size.width, 0, 0, 0}, {}, {nullptr, nullptr, nullptr, nullptr}};
    extra.plane[0] = const_cast<uint8_t*>(blank.data());
    ZVA_IMAGE noPlane = extra;
    noPlane.plane[0] = nullptr;
    std::vector<uint8_t> out(1368, 0x3C);

    struct Case {
        const char* name;
        int camera;  // 0 left, 1 right, 2 RGB; -1 none
        int view;
        bool extraMissing;
        uint32_t correction;
        QXB_ALG_STATUS want8;   // type 8 worker
        QXB_ALG_STATUS want10;  // type 10 worker (two cameras)
    };
    // Blank images hold no board: a call that passes its checks fails in the
    // board search (type 8 0x10000101, type 10 0x10000000).
    const Case cases[] = {
        {"first left image", 0, 0, false, 2, QXB_STS_ERR_NULL_PTR, QXB_STS_ERR},
        {"last right image", 1, kViews - 1, false, 2, QXB_STS_ERR_NULL_PTR, QXB_STS_ERR},
        {"an RGB image", 2, 2, false, 2, QXB_STS_ERR_NULL_PTR, QXB_STS_ERR},
        {"an extra image, correction on", -1, 0, true, 1, QXB_STS_ERR_NULL_PTR, QXB_STS_ERR_NULL_PTR},
        {"an extra image, correction off", -1, 0, true, 2, QXB_STS_ERR_VIEWS, QXB_STS_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t* planes[3][40] = {};
        for (auto& cam : planes)
            for (int i = 0; i < kViews; ++i) cam[i] = blank.data();
        if (c.camera >= 0) planes[c.camera][c.view] = nullptr;
        const ZVA_IMAGE* e0 = c.extraMissing ? &noPlane : &extra;
        const _QXB3D_BINOSTEREO_RGBD_CALIB_CFG cfg8{&est, &stereo, c.correction, 1.0f};
        testing::internal::CaptureStdout();
        const QXB_ALG_STATUS s8 = QXB3D_BINOSTEREO_RGBD_Calib(
            planes[0], planes[1], planes[2], size.width, size.width, size.width, 60.0f, size, size, size, kViews,
            boards, nullptr, e0, &extra, &extra, &extra, &extra, &extra, &cfg8, out.data(), out.data() + 1032,
            out.data() + 1288, out.data() + 1352, scratch.data());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(s8, c.want8);
        const _QXB3D_BINOSTEREO_RGBD_STEREOCALIB_CFG cfg10{c.correction, 1.0f, &est, &stereo};
        const QXB_ALG_STATUS s10 =
            QXB3D_BINOSTEREO_RGBD_StereoCalib(planes[0], planes[1], size.width, size.width, size, size, 60.0f, kViews,
                                              e0, &extra, &extra, &extra, &cfg10, out.data(), scratch.data());
        EXPECT_EQ(s10, c.want10);
        for (uint8_t b : out) ASSERT_EQ(b, 0x3C);
    }
}

// Images wider than the board search can take make the layouts uncountable:
// the size functions say so instead of reporting 0 bytes as a usable size.
TEST(CalibSizes, UncountableImagesAreRefused) {
    for (const QXBI_SIZE size : {QXBI_SIZE{640, 480}, QXBI_SIZE{40000, 480}, QXBI_SIZE{480, 40000}}) {
        const bool fits = size.width <= 32767 && size.height <= 32767;
        const QXB_ALG_STATUS want = fits ? QXB_STS_OK : QXB_STS_ERR_OVERFLOW;
        uint64_t bytes[3] = {};
        EXPECT_EQ(QXB3D_BINOSTEREO_CorrectCalib_BufferSize(size, 6, 288, &bytes[0]), want) << size.width;
        EXPECT_EQ(QXB3D_BINOSTEREO_RGBD_Calib_BufferSize(size, 6, 40, &bytes[1]), want) << size.width;
        EXPECT_EQ(QXB3D_BINOSTEREO_RGBD_StereoCalib_BufferSize(size, 6, &bytes[2]), want) << size.width;
        for (uint64_t b : bytes) {
            EXPECT_EQ(b > 0, fits) << size.width;
        }
    }
}
