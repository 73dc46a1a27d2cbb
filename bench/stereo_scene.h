// The rendered stereo pair of the stereo benchmarks: a box scene of the given
// size with disparities up to 0.16 w and noise 2, rendered once per size.
#ifndef QX_STEREO_SCENE_H_
#define QX_STEREO_SCENE_H_

#include <map>
#include <utility>

#include "../tests/support/qx_stereo_synth.h"

namespace qxbench {

inline const qxtest::StereoPair& Pair(int w, int h) {
    static std::map<std::pair<int, int>, qxtest::StereoPair> cache;
    auto it = cache.find({w, h});
    if (it == cache.end()) {
        qxtest::StereoScene s = qxtest::BoxScene(w, h, 0.06 * w, 0.16 * w);
        s.noise = 2.0;
        it = cache.emplace(std::make_pair(w, h), qxtest::RenderStereo(s)).first;
    }
    return it->second;
}

}  // namespace qxbench

#endif  // QX_STEREO_SCENE_H_
