// The homography RANSACs on 20 pairs of an exact similarity (every model
// kind fits them) with pair 7 replaced in one coordinate by a bad value:
// the other 19 agree exactly, so every form must keep their consensus
// (inlier ratio 0.5, threshold 1 px) and map them within rounding.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "homo_test_util.h"
#include "qxbi_calibhomo.h"
#include "qxbi_homography.h"

namespace qxtest {

// Each of the six forms is run for every bad value in each of the four slots of pair 7, so there
// are 6 × badValues.size() × 4 cases. One buffer, sized by the 32f RANSAC size query for n, serves
// every form and every call, including the calibrated ones.
inline void ExpectConsensusBesideOneBadPair(const std::vector<float>& badValues) {
    const int n = 20, bad = 7;
    const double a = 0.3, sc = 1.2;
    // Ht scales by 1.2, rotates by 0.3 rad and translates by (40, -25). Its bottom row 0 0 1 keeps
    // it affine, which is why every model kind can fit the 19 good pairs exactly.
    const double Ht[9] = {sc * std::cos(a), -sc * std::sin(a), 40, sc * std::sin(a), sc * std::cos(a), -25, 0, 0, 1};
    const std::vector<float> q1 = SpreadPoints(n, 11);
    const std::vector<float> q2 = MapAll(Ht, q1);
    uint64_t bytes = 0;
    ASSERT_EQ(QXBI_HomoEstRansacBufferSize_32f(n, &bytes), 0u);
    ExactBuffer buf(bytes);
    // Largest distance of the good pairs from their mapped partners.
    auto worst = [&](const double* H) {
        double e = 0;
        for (int i = 0; i < n; ++i) {
            if (i == bad) continue;
            double u = 0, v = 0;
            MapD(H, q1[2 * i], q1[2 * i + 1], &u, &v);
            const double d = std::hypot(u - q2[2 * i], v - q2[2 * i + 1]);
            // A NaN distance still replaces e here, where std::max(e, d) would have kept e.
            if (!(d <= e)) e = d;
        }
        return e;
    };
    using Fit = std::function<int32_t(const float*, const float*, double*)>;
    // Runs a float-output form into a zeroed float[9] and widens the result to double, so all
    // forms are judged by the same double-precision oracle. The form's own status is passed
    // through unchanged.
    auto fromFloat = [](const std::function<int32_t(float*)>& f, double* H) {
        float h[9] = {};
        const int32_t r = f(h);
        for (int k = 0; k < 9; ++k) H[k] = h[k];
        return r;
    };
    const std::vector<std::pair<std::string, Fit>> forms = {
        {"_QXBI_HomoEstRansac_32f",
         [&](const float* p1, const float* p2, double* H) {
             return fromFloat([&](float* h) { return _QXBI_HomoEstRansac_32f(p1, p2, n, h, 200, buf.p, 1.0f, 0.5f); },
                              H);
         }},
        {"QXBI_HomoEstRansac_32f",
         [&](const float* p1, const float* p2, double* H) {
             // The un-prefixed forms are expected to return 0 on success; that is mapped to 1 so
             // that every form is compared with the same value at the check below.
             return fromFloat(
                 [&](float* h) { return QXBI_HomoEstRansac_32f(p1, p2, n, h, 200, buf.p, 1.0f, 0.5f) == 0 ? 1 : 0; },
                 H);
         }},
        {"_QXBI_HomoEstRansac_64f",
         [&](const float* p1, const float* p2, double* H) {
             return _QXBI_HomoEstRansac_64f(p1, p2, n, H, 200, buf.p, 1.0, 0.5);
         }},
        {"_QXBI_CalibHomoEstRansac_32f kind 1",
         [&](const float* p1, const float* p2, double* H) {
             return fromFloat(
                 [&](float* h) { return _QXBI_CalibHomoEstRansac_32f(p1, p2, n, 1, h, 200, buf.p, 1.0f, 0.5f); }, H);
         }},
        {"_QXBI_CalibHomoEstRansac_32f kind 2",
         [&](const float* p1, const float* p2, double* H) {
             return fromFloat(
                 [&](float* h) { return _QXBI_CalibHomoEstRansac_32f(p1, p2, n, 2, h, 200, buf.p, 1.0f, 0.5f); }, H);
         }},
        {"QXBI_CalibHomoEstRansac_32f kind 3",
         [&](const float* p1, const float* p2, double* H) {
             // The kind argument runs 1, 2 and 3 over the three calibrated forms, with the same
             // iteration count, threshold and ratio as the plain forms.
             return fromFloat(
                 [&](float* h) {
                     return QXBI_CalibHomoEstRansac_32f(p1, p2, n, 3, h, 200, buf.p, 1.0f, 0.5f) == 0 ? 1 : 0;
                 },
                 H);
         }},
    };
    for (const auto& form : forms)
        for (float value : badValues)
            for (int coord = 0; coord < 4; ++coord) {
                std::vector<float> p1 = q1, p2 = q2;
                (coord < 2 ? p1 : p2)[2 * bad + (coord & 1)] = value;
                const std::string at =
                    form.first + " value " + std::to_string(value) + " coordinate " + std::to_string(coord);
                // The C generator is reseeded before every call, so each case starts from the same
                // std::rand state whatever earlier cases drew.
                std::srand(3);
                double H[9] = {};
                ASSERT_EQ(form.second(p1.data(), p2.data(), H), 1) << at;
                // Non-finite entries are caught here first, since the distance check alone would
                // not reliably flag a NaN matrix.
                for (double h : H) ASSERT_TRUE(std::isfinite(h)) << at;
                // Only the 19 good pairs are measured, against a bound of 1e-3 px.
                EXPECT_LT(worst(H), 1e-3) << at;
            }
}

}  // namespace qxtest
