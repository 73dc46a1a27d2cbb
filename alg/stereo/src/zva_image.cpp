// ZVA_CheckImage: validation of the engine's image descriptors.
#include <cstdint>

#include "zva_image.h"

namespace {

// Per format: planes required, parity rule and each plane's step as a
// fraction num/den of the width.
struct FormatRule {
    int planes;
    bool evenW;
    bool evenH;
    int num[4];
    int den[4];
};

// Fills *r only for a listed format and returns false for any other, leaving *r unset, so the
// caller must check the result before reading it.
bool ruleOf(uint32_t format, FormatRule* r) {
    switch (format) {
        case 1:
        case 2:
        case 3:
        case 300:
        case 301:
        case 302:
        case 303:
        case 304:
        case 305:
        case 306:
        case 307:
            *r = {1, false, false, {1, 0, 0, 0}, {1, 1, 1, 1}};
            return true;
        case 100:
        case 101:
            *r = {3, true, true, {1, 1, 1, 0}, {1, 2, 2, 1}};
            return true;
        case 102:
            *r = {2, true, true, {1, 1, 0, 0}, {1, 1, 1, 1}};
            return true;
        case 103:
            *r = {3, true, false, {1, 1, 1, 0}, {1, 2, 2, 1}};
            return true;
        case 104:
        case 106:
        case 107:
            *r = {1, false, false, {2, 0, 0, 0}, {1, 1, 1, 1}};
            return true;
        case 105:
        case 200:
            *r = {3, false, false, {1, 1, 1, 0}, {1, 1, 1, 1}};
            return true;
        case 201:
            *r = {1, false, false, {3, 0, 0, 0}, {1, 1, 1, 1}};
            return true;
        case 202:
        case 204:
            *r = {4, false, false, {1, 1, 1, 1}, {1, 1, 1, 1}};
            return true;
        case 203:
        case 205:
            *r = {1, false, false, {4, 0, 0, 0}, {1, 1, 1, 1}};
            return true;
        default:
            return false;
    }
}

}  // namespace

// Checks run in a fixed order and the first failure decides the status: null -21, unknown format
// -8, size or parity -9, step -10, null plane -11.
extern "C" ZVA_STATUS ZVA_CheckImage(const ZVA_IMAGE* image) {
    if (image == nullptr) {
        return -21;
    }
    FormatRule rule;
    if (!ruleOf(image->format, &rule)) {
        return -8;
    }
    // Widened to 64 bits so that the width products below are formed in 64-bit arithmetic.
    const int64_t w = image->width;
    const int64_t h = image->height;
    if (w < 1 || h < 1) {
        return -9;
    }
    // Format 103 needs only an even width; formats 100 and 101 need an even width and height, so
    // width 641 gives -9.
    if ((rule.evenW && (w & 1) != 0) || (rule.evenH && (h & 1) != 0)) {
        return -9;
    }
    for (int i = 0; i < rule.planes; ++i) {
        // For format 100 and w = 640, plane 0 needs 640 and planes 1 and 2 need 320. For format
        // 201 it needs 1920.
        const int64_t need = w * rule.num[i] / rule.den[i];
        if (static_cast<int64_t>(image->step[i]) < need) {
            return -10;
        }
    }
    // Runs only after every step passes, so a short step reports -10 even when a plane is null.
    for (int i = 0; i < rule.planes; ++i) {
        if (image->plane[i] == nullptr) {
            return -11;
        }
    }
    return 0;
}
