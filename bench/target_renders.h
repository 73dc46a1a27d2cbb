// The board-location benches' images: eight renders of an 11 x 8 board by the
// default camera of the given width (height three quarters of it), made once
// per width. Needs tests/support/calib_rig.h and calib_rig_render.h.
#ifndef QX_BENCH_TARGET_RENDERS_H_
#define QX_BENCH_TARGET_RENDERS_H_

namespace qxbench {

constexpr int kRenderImages = 8, kRenderCols = 11, kRenderRows = 8;

inline const qxtest::RigImages& BoardRenders(int width) {
    static qxtest::RigImages small, large;
    qxtest::RigImages& set = width == 640 ? small : large;
    if (set.images.empty()) {
        const qxtest::RigCamera cam = qxtest::DefaultCamera(width, width * 3 / 4);
        const qxtest::RigData rig =
            qxtest::GenerateRig(qxtest::ImageRig(cam, kRenderCols, kRenderRows, kRenderImages, 31, 0.4, 0.55, 40));
        set = qxtest::RenderRigCamera(rig, 0);
    }
    return set;
}

}  // namespace qxbench

#endif  // QX_BENCH_TARGET_RENDERS_H_
