// QXSIM_ control functions over the virtual camera world.
#include "sim_world.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Gives every control entry point C linkage and default symbol visibility, so the functions stay
// exported from a shared library even when the build hides symbols by default.
#define QXSIM_C extern "C" __attribute__((visibility("default")))

using namespace qxsim;

namespace {

// Formats one unsigned value into a fixed-size field; snprintf truncates anything longer than
// width and always terminates it.
void text(char* dst, size_t width, const char* fmt, unsigned v) { std::snprintf(dst, width, fmt, v); }

// Fills r with a 3x3 rotation in row-major order (r[0..2] is the first row), built from three
// small fixed angles given in degrees and converted to radians.
void defaultRotation(float r[9]) {
    const double d2r = 3.14159265358979323846 / 180.0;
    const double ax = -0.3 * d2r, ay = 0.5 * d2r, az = 0.1 * d2r;
    const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
                 sz = std::sin(az);
    // R = Rz * Ry * Rx
    const double m[9] = {cz * cy,
                         cz * sy * sx - sz * cx,
                         cz * sy * cx + sz * sx,
                         sz * cy,
                         sz * sy * sx + cz * cx,
                         sz * sy * cx - cz * sx,
                         -sy,
                         cy * sx,
                         cy * cx};
    // The matrix is built in double precision and narrowed to float only at the end, so rounding
    // happens once per element.
    for (int i = 0; i < 9; ++i) r[i] = static_cast<float>(m[i]);
}

}  // namespace

// Fills d with a complete default description for camera number index (1 to 200) on the GigE or
// USB transport; returns -1 without touching d for any other transport or index.
QXSIM_C int QXSIM_DefaultDesc(uint32_t transport, uint32_t index, QXSIM_DEVICE_DESC* d) {
    if (d == nullptr || (transport != QXSIM_TRANSPORT_GIGE && transport != QXSIM_TRANSPORT_USB) || index == 0 ||
        index > 200)
        return -1;
    // Zeroing first means every field not set below is zero, including colour_distortion, so the
    // default calibration has no lens distortion.
    std::memset(d, 0, sizeof *d);
    const bool usb = transport == QXSIM_TRANSPORT_USB;
    d->transport = transport;
    // Thirteen zero-padded digits, so index 7 gives a serial ending in 0000000000007.
    text(d->serial, sizeof d->serial, usb ? "QXU%013u" : "QXG%013u", index);
    std::snprintf(d->model, sizeof d->model, "%s", usb ? "QX-RGBD-U640" : "QX-RGBD-G640");
    text(d->user_name, sizeof d->user_name, usb ? "usb-cam-%u" : "gige-cam-%u", index);
    std::snprintf(d->manufacturer, sizeof d->manufacturer, "QxVision");
    std::snprintf(d->version, sizeof d->version, "V1.2.0");
    std::snprintf(d->vendor, sizeof d->vendor, "QxVision Devices");
    std::snprintf(d->family, sizeof d->family, "RGBD");
    std::snprintf(d->specific_info, sizeof d->specific_info, "virtual RGB-D camera");
    // %.32s caps the serial part of the guid at 32 characters.
    std::snprintf(d->guid, sizeof d->guid, "USB\\VID_2BDF&PID_0101\\%.32s", d->serial);
    // The last two bytes carry the index big-endian; since index is at most 200, the fifth byte is
    // always 0 and the sixth equals the index.
    const uint8_t mac[6] = {0x00, 0x1C, 0xA5, 0x10, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    std::memcpy(d->mac, mac, 6);
    d->ip = 0xC0A80100u + 9 + index;  // 192.168.1.10 for the first camera
    d->mask = 0xFFFFFF00u;
    d->gateway = 0xC0A80101u;
    d->host_ip = 0xC0A80164u;
    d->ip_config = 0x05000000u;
    d->vendor_id = 0x2BDF;
    d->product_id = 0x0101;
    d->usb_version = 0x0300;
    d->depth_width = 640;
    // USB cameras get a 640x480 colour sensor and GigE cameras 1280x960; the depth width is 640
    // for both.
    d->colour_width = usb ? 640 : 1280;
    d->colour_height = usb ? 480 : 960;
    d->frame_rate = 15.0f;
    d->free_run = 1;
    d->with_calibration = 1;
    // Intrinsics are stored as fx, fy, cx, cy for width 640; scaled() in the scene code derives
    // them for other widths.
    const float dk[4] = {575.5f, 575.0f, 319.75f, 241.25f};
    const float ck[4] = {520.25f, 520.0f, 322.5f, 238.75f};
    std::memcpy(d->depth_intrinsics, dk, sizeof dk);
    std::memcpy(d->colour_intrinsics, ck, sizeof ck);
    defaultRotation(d->rotation);
    d->translation[0] = -49.5f;
    d->translation[1] = 0.75f;
    d->translation[2] = 1.25f;
    d->baseline = 40.0f;
    return 0;
}

// Drops every camera, fault, file hook and journal line. With with_defaults nonzero, the default
// set is rebuilt under the same lock.
QXSIM_C void QXSIM_Reset(int with_defaults) {
    World& w = World::get();
    std::vector<HandlePtr> opened;
    {
        std::lock_guard<std::mutex> lk(w.mu);
        // Marking each camera absent before clearing lets anyone still holding a pointer to a
        // camera object see that it has left the world.
        for (auto& c : w.cameras) c->present = false;
        w.cameras.clear();
        w.faults.clear();
        w.file_read_hook = nullptr;
        w.file_read_user = nullptr;
        // The flag ends up set when with_defaults is zero; otherwise it is cleared and immediately
        // handed to ensureDefaultsLocked.
        w.defaults_done = true;
        if (with_defaults) {
            w.defaults_done = false;
            w.ensureDefaultsLocked();
        }
    }
    // The journal has its own mutex, taken only after mu is released, so this function never holds
    // both locks at once.
    std::lock_guard<std::mutex> lk(w.jmu);
    w.journal.clear();
}

// Defaults are ensured first so that an added camera joins the default set, and the result of
// addCameraLocked is returned unchanged.
QXSIM_C int QXSIM_AddCamera(const QXSIM_DEVICE_DESC* desc) {
    if (desc == nullptr) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    return w.addCameraLocked(*desc);
}

// Returns the id of the first present camera whose serial matches exactly, or -1 for a null serial
// or no match.
QXSIM_C int QXSIM_FindCamera(const char* serial) {
    if (serial == nullptr) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    for (auto& c : w.cameras)
        if (c->present && std::strcmp(c->desc.serial, serial) == 0) return c->id;
    return -1;
}

namespace {
// Takes a camera off the world; a handle that has it open hears 0x8001.
int removeCameraLocked(World& w, int id) {
    // c keeps the camera object alive while it is erased from the vector below.
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    // The camera is marked absent before the disconnect event is posted.
    c->present = false;
    if (HandlePtr h = openedHandleLocked(*c)) postEvent(h.get(), QX_CC_EXCEPTION_DEV_DISCONNECT, "");
    // Erases by pointer identity, and at most one entry.
    for (auto it = w.cameras.begin(); it != w.cameras.end(); ++it)
        if (it->get() == c.get()) {
            w.cameras.erase(it);
            break;
        }
    return 0;
}
}  // namespace

QXSIM_C int QXSIM_RemoveCamera(int id) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    return removeCameraLocked(w, id);
}

// Copies the whole description out; returns -1 for a null desc or an unknown id.
QXSIM_C int QXSIM_GetCamera(int id, QXSIM_DEVICE_DESC* desc) {
    if (desc == nullptr) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    *desc = c->desc;
    return 0;
}

QXSIM_C int QXSIM_CameraCount(void) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    // Counts every entry in the list; removeCameraLocked erases removed cameras, so they are not
    // counted.
    return static_cast<int>(w.cameras.size());
}

QXSIM_C int QXSIM_IsOpen(int id) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    // Three-way result: 1 if some handle has the camera open, 0 if it is closed, -1 for an unknown
    // id.
    return c ? (c->opened_by != nullptr ? 1 : 0) : -1;
}

// Appends a fault record of function, key, count and code, with no merging of duplicates. A zero
// count or a null function is rejected, and a null key is stored as an empty string.
QXSIM_C int QXSIM_InjectFault(const char* function, const char* key, uint32_t count, uint32_t code) {
    if (function == nullptr || count == 0) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.faults.push_back({function, key ? key : "", count, code});
    return 0;
}

// Replaces any earlier hook; QXSIM_Reset clears it.
QXSIM_C void QXSIM_SetFileReadHook(QXSIM_FILE_HOOK hook, void* user) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.file_read_hook = hook;
    w.file_read_user = user;
}

QXSIM_C void QXSIM_ClearFaults(void) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.faults.clear();
}

QXSIM_C void QXSIM_JournalClear(void) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.jmu);
    w.journal.clear();
}

QXSIM_C int QXSIM_JournalCount(void) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.jmu);
    return static_cast<int>(w.journal.size());
}

// Like snprintf, returns the full length of the line even when buf is too small to hold it. A null
// buf or a zero size only queries that length; an index out of range gives -1.
QXSIM_C int QXSIM_JournalLine(int index, char* buf, size_t size) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.jmu);
    if (index < 0 || static_cast<size_t>(index) >= w.journal.size()) return -1;
    const std::string& s = w.journal[static_cast<size_t>(index)];
    if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", s.c_str());
    return static_cast<int>(s.size());
}

QXSIM_C int QXSIM_JournalCountMatching(const char* t) {
    if (t == nullptr) return 0;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.jmu);
    int n = 0;
    // Counts lines that contain t, not occurrences; an empty t is found in every line, so it
    // counts them all.
    for (auto& s : w.journal) n += s.find(t) != std::string::npos ? 1 : 0;
    return n;
}

// Appends specs to the end of the camera's existing script in order, rather than replacing it. A
// count of 0 with null specs is accepted as a no-op once the id checks out.
QXSIM_C int QXSIM_ScriptFrames(int id, const QXSIM_FRAME_SPEC* specs, uint32_t count) {
    if (specs == nullptr && count != 0) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    for (uint32_t i = 0; i < count; ++i) c->script.push_back(specs[i]);
    return 0;
}

QXSIM_C int QXSIM_SetFreeRun(int id, int enabled, float fps) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    // An fps of zero or less keeps the current rate. A positive fps outside 0.5 to 120 fails
    // before free_run is changed, so a rejected call changes nothing.
    if (fps > 0) {
        if (fps < 0.5f || fps > 120.0f) return -1;
        c->desc.frame_rate = fps;
        // Both the description and the AcquisitionFrameRate node are updated, so the two stay in
        // step; the node is created if it does not exist yet.
        c->nodes["AcquisitionFrameRate"].fval = fps;
    }
    c->desc.free_run = enabled ? 1 : 0;
    return 0;
}

QXSIM_C int QXSIM_EmitFrames(int id, uint32_t count) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    HandlePtr h = openedHandleLocked(*c);
    // Frames can only be pushed to a camera that some handle has open; a closed camera gives -1.
    if (!h) return -1;
    handleTrigger(h, count);
    return 0;
}

QXSIM_C uint64_t QXSIM_FramesMade(int id) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    auto c = w.findByIdLocked(id);
    // An unknown id also gives 0, so that result cannot be told apart from a camera that has made
    // no frames.
    return c ? c->frames_made.load() : 0;
}

QXSIM_C int QXSIM_RaiseException(int id, uint32_t message_type) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    HandlePtr h = openedHandleLocked(*c);
    if (!h) return -1;
    // A disconnect also takes the camera out of the world, and removeCameraLocked posts the event
    // itself; any other type is only posted to the handle.
    if (message_type == QX_CC_EXCEPTION_DEV_DISCONNECT) return removeCameraLocked(w, id);  // goes offline
    postEvent(h.get(), message_type, "");
    return 0;
}

QXSIM_C int QXSIM_RaiseEvent(int id, const char* event_name) {
    if (event_name == nullptr || event_name[0] == 0) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    HandlePtr h = openedHandleLocked(*c);
    if (!h) return -1;
    // Named events go out with message type 0, which keeps them apart from the typed exceptions
    // posted by QXSIM_RaiseException.
    postEvent(h.get(), 0, event_name);
    return 0;
}

namespace {
// Copies the description through QXSIM_GetCamera, which takes and releases mu, so the callers
// below render from this copy without holding the world lock.
bool descOf(int id, QXSIM_DEVICE_DESC* d) { return QXSIM_GetCamera(id, d) == 0; }
}  // namespace

QXSIM_C int QXSIM_RenderDepth(int id, uint32_t width, uint16_t* out) {
    QXSIM_DEVICE_DESC d;
    // The height is fixed at three quarters of the width (640 gives 480, 1280 gives 960), so out
    // must hold width * height 16-bit values.
    if (out == nullptr || (width != 640 && width != 1280) || !descOf(id, &d)) return -1;
    renderDepth(d, width, width * 3 / 4, out);
    return 0;
}

QXSIM_C int QXSIM_GroundTruthColourDepth(int id, uint32_t width, uint16_t* out) {
    QXSIM_DEVICE_DESC d;
    if (out == nullptr || (width != 640 && width != 1280) || !descOf(id, &d)) return -1;
    // Renders depth as seen from the colour camera's pose and intrinsics, not from the depth
    // camera.
    renderColourDepth(d, width, width * 3 / 4, out);
    return 0;
}

QXSIM_C int QXSIM_RenderColour(int id, uint32_t width, uint32_t height, uint8_t* out) {
    QXSIM_DEVICE_DESC d;
    // out must hold 3 * width * height bytes, written as three separate planes in red, green, blue
    // order.
    if (out == nullptr || width == 0 || height == 0 || width > 8192 || height > 8192 || !descOf(id, &d)) return -1;
    renderColour(d, width, height, out);
    return 0;
}

QXSIM_C int QXSIM_SetDeviceFile(int id, const char* name, const void* data, size_t size) {
    if (name == nullptr || name[0] == 0) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    // A null data pointer deletes the file, and gives -1 if it did not exist. A non-null pointer
    // with size 0 stores an empty file.
    if (data == nullptr) {
        return c->files.erase(name) ? 0 : -1;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    c->files[name] = std::vector<uint8_t>(p, p + size);
    return 0;
}

QXSIM_C long QXSIM_GetDeviceFile(int id, const char* name, void* buf, size_t size) {
    if (name == nullptr) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    auto it = c->files.find(name);
    if (it == c->files.end()) return -1;
    // Copies only when buf is large enough for the whole file. The size is always returned, so a
    // call with a null buf can be used to size the buffer.
    if (buf != nullptr && size >= it->second.size()) std::memcpy(buf, it->second.data(), it->second.size());
    return static_cast<long>(it->second.size());
}

QXSIM_C int QXSIM_GetNodeText(int id, const char* node, char* buf, size_t size) {
    // buf is emptied before any check, so every failure leaves an empty string for the caller.
    if (buf != nullptr && size > 0) buf[0] = 0;
    if (node == nullptr) return -1;
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    w.ensureDefaultsLocked();
    auto c = w.findByIdLocked(id);
    if (!c) return -1;
    auto it = c->nodes.find(node);
    if (it == c->nodes.end()) return -1;
    std::string t = nodeText(*c, it->second);
    if (buf != nullptr && size > 0) std::snprintf(buf, size, "%s", t.c_str());
    // Returns the full text length even when it was truncated into buf.
    return static_cast<int>(t.size());
}

QXSIM_C int QXSIM_UpgradeCount(int id) {
    World& w = World::get();
    std::lock_guard<std::mutex> lk(w.mu);
    auto c = w.findByIdLocked(id);
    // An unknown id gives -1, unlike QXSIM_FramesMade, which gives 0.
    return c ? c->upgrades : -1;
}
