// pointcloud: a depth map and the camera's calibration to a point cloud.
//
//   pointcloud <depth.pgm> <cloud.ply>
//
// Reads a 16-bit PGM depth map (millimetres, as the capture example writes
// it), opens the first camera for its calibration (printed), converts the
// map into points (x, y, z in millimetres in the depth camera's frame) and
// writes the points with a depth as a binary PLY.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Qx3dRgbdApi.h"

namespace {

// 16-bit binary PGM ("P5", maxval above 255: big-endian samples).
bool ReadPgm16(const char* path, uint32_t* w, uint32_t* h, std::vector<uint16_t>* px) {
    FILE* fp = std::fopen(path, "rb");
    if (!fp) return false;
    char magic[3] = {0};
    unsigned maxval = 0;
    bool ok = std::fscanf(fp, "%2s %u %u %u", magic, w, h, &maxval) == 4 && std::strcmp(magic, "P5") == 0 &&
              maxval > 255 && maxval <= 65535 && *w > 0 && *h > 0 && *w <= 4000 && *h <= 3000 && std::fgetc(fp) != EOF;
    if (ok) {
        const size_t n = size_t(*w) * *h;
        std::vector<uint8_t> be(n * 2);
        ok = std::fread(be.data(), 1, be.size(), fp) == be.size();
        px->resize(n);
        for (size_t i = 0; ok && i < n; ++i) (*px)[i] = uint16_t(be[2 * i] << 8 | be[2 * i + 1]);
    }
    std::fclose(fp);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pointcloud <depth.pgm> <cloud.ply>\n");
        return 2;
    }
    uint32_t w = 0, h = 0;
    std::vector<uint16_t> depth;
    if (!ReadPgm16(argv[1], &w, &h, &depth)) {
        std::fprintf(stderr, "pointcloud: %s is not a 16-bit PGM depth map\n", argv[1]);
        return 1;
    }

    void* cam = nullptr;
    uint32_t r = QX3D_RGBD_OpenDevice(&cam, nullptr);  // the first camera found
    if (r != 0) {
        std::fprintf(stderr, "pointcloud: no camera to read the calibration from: %#x\n", r);
        return 1;
    }
    _QX3D_RGBD_CALIB_INFO_ calib;
    if ((r = QX3D_RGBD_GetCalibInfo(cam, QX3D_RGBD_COORDINATE_DEPTH, &calib)) == 0)
        std::printf("depth camera: fx %.3f fy %.3f cx %.3f cy %.3f\n", calib.fIntrinsic[0], calib.fIntrinsic[4],
                    calib.fIntrinsic[2], calib.fIntrinsic[5]);
    else
        std::fprintf(stderr, "pointcloud: calibration read-out failed: %#x\n", r);

    _QX3D_RGBD_IMAGE_DATA_ in, pts;
    std::memset(&in, 0, sizeof in);
    std::memset(&pts, 0, sizeof pts);
    in.nImageType = QX3D_RGBD_IMAGE_DEPTH_16U;
    in.nWidth = w;
    in.nHeight = h;
    in.pData = reinterpret_cast<uint8_t*>(depth.data());
    in.nDataLen = w * h * 2;
    r = QX3D_RGBD_MapDepthToPointCloud(cam, &in, &pts);
    if (r != 0) {
        std::fprintf(stderr, "pointcloud: conversion failed: %#x\n", r);
        QX3D_RGBD_CloseDevice(&cam);
        return 1;
    }
    // The points live in the session: write them before closing it.
    const float* p = reinterpret_cast<const float*>(pts.pData);
    std::vector<float> keep;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        if (p[3 * i + 2] > 0) keep.insert(keep.end(), p + 3 * i, p + 3 * i + 3);
    QX3D_RGBD_CloseDevice(&cam);

    FILE* fp = std::fopen(argv[2], "wb");
    if (!fp) {
        std::fprintf(stderr, "pointcloud: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(fp,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
                 "property float z\nend_header\n",
                 keep.size() / 3);
    const bool ok = std::fwrite(keep.data(), sizeof(float), keep.size(), fp) == keep.size();
    if (std::fclose(fp) != 0 || !ok) {
        std::fprintf(stderr, "pointcloud: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("wrote %s: %zu points from a %ux%u depth map\n", argv[2], keep.size() / 3, w, h);
    return 0;
}
