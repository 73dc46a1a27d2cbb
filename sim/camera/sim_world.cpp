// State of the virtual camera world: cameras, records, nodes, faults,
// journal, device handles and their grabbing and event threads.
#include "sim_world.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qxsim {

using Clock = std::chrono::steady_clock;

// Function-local static initialisation runs once, even when several threads make the first call at
// the same time.
World& World::get() {
    // Never destroyed: grabbing threads of handles that the application never
    // destroyed may still look at it during process exit.
    static World* w = new World;
    return *w;
}

namespace {

// Zero-fills the whole field, then copies at most width bytes. When src is width bytes or longer,
// the field ends without a terminator: for example, width 16 with a 20-character src keeps the
// first 16 characters and no zero.
void copyField(char* dst, size_t width, const char* src) {
    std::memset(dst, 0, width);
    std::memcpy(dst, src, strnlen(src, width));
}

// Unlike copyField, the result is always terminated and cut to width-1 characters. For example,
// width 16 keeps at most 15 characters.
void setText(char* dst, size_t width, const char* src) { std::snprintf(dst, width, "%s", src); }

// nodeSetInt checks the step iinc against imin, not against zero. An iinc of 0 or 1 means any
// value in [imin, imax] is accepted.
Node makeInt(const char* name, int64_t v, int64_t lo, int64_t hi, int64_t inc, uint32_t access = QX_AM_RW) {
    Node n;
    n.name = name;
    n.type = QX_IFT_IInteger;
    n.access = access;
    n.ival = v;
    n.imin = lo;
    n.imax = hi;
    n.iinc = inc;
    return n;
}
Node makeFloat(const char* name, double v, double lo, double hi, uint32_t access = QX_AM_RW) {
    Node n;
    n.name = name;
    n.type = QX_IFT_IFloat;
    n.access = access;
    n.fval = v;
    n.fmin = lo;
    n.fmax = hi;
    return n;
}
// Access is left at Node's own default, because makeBool takes no access argument.
Node makeBool(const char* name, bool v) {
    Node n;
    n.name = name;
    n.type = QX_IFT_IBoolean;
    n.bval = v;
    return n;
}
// ival holds the value of the current entry. The (value, name) pairs are the only values that
// nodeSetEnum accepts.
Node makeEnum(const char* name, uint32_t v, std::vector<std::pair<uint32_t, std::string>> e) {
    Node n;
    n.name = name;
    n.type = QX_IFT_IEnumeration;
    n.ival = v;
    n.entries = std::move(e);
    return n;
}
Node makeString(const char* name, const char* v, size_t max, uint32_t access) {
    Node n;
    n.name = name;
    n.type = QX_IFT_IString;
    n.sval = v;
    n.smax = max;
    n.access = access;
    return n;
}
Node makeOther(const char* name, uint32_t type, uint32_t access) {
    Node n;
    n.name = name;
    n.type = type;
    n.access = access;
    return n;
}

// Nodes are keyed by name, so adding a second node with the same name replaces the first.
void add(Camera& c, Node n) { c.nodes[n.name] = std::move(n); }

// Builds each camera's feature set from its descriptor. Transport changes the user-ID length, the
// chunk selector entries, the link speed, and which GigE-only nodes are usable.
void makeNodes(Camera& c) {
    const QXSIM_DEVICE_DESC& d = c.desc;
    const bool usb = d.transport == QXSIM_TRANSPORT_USB;
    add(c, makeOther("Root", QX_IFT_ICategory, QX_AM_RO));
    add(c, makeOther("DeviceControl", QX_IFT_ICategory, QX_AM_RO));
    add(c, makeString("DeviceModelName", d.model, 64, QX_AM_RO));
    add(c, makeString("DeviceSerialNumber", d.serial, 64, QX_AM_RO));
    add(c, makeString("DeviceFirmwareVersion", d.version, 64, QX_AM_RO));
    // The writable length of the user ID depends on transport: 63 characters on USB, 15 on GigE.
    add(c, makeString("DeviceUserID", d.user_name, usb ? 63 : 15, QX_AM_RW));
    add(c, makeOther("DeviceRegisterBlock", QX_IFT_IRegister, QX_AM_RO));
    Node reset = makeOther("DeviceReset", QX_IFT_ICommand, QX_AM_WO);
    add(c, reset);
    // Height is derived at 4:3 from the depth width: 640 gives 480 and 1280 gives 960. These are
    // the only two sizes the Width and Height ranges and steps allow.
    const int64_t w = d.depth_width, h = d.depth_width * 3 / 4;
    Node nw = makeInt("Width", w, 640, 1280, 640);
    nw.locked_while_grabbing = true;
    add(c, nw);
    Node nh = makeInt("Height", h, 480, 960, 480);
    nh.locked_while_grabbing = true;
    add(c, nh);
    // ImageMode starts at 2 (Depth16), which uses 2 bytes per pixel, so for example 640*480*2 =
    // 614400.
    add(c, makeInt("PayloadSize", w * h * 2, 0, INT64_C(1) << 32, 1, QX_AM_RO));
    Node wm = makeEnum("CameraWorkingMode", 1, {{1, "Depth"}, {2, "Stereo"}, {3, "Colour"}, {4, "RGBD"}});
    wm.locked_while_grabbing = true;
    add(c, wm);
    Node im = makeEnum("ImageMode", 2, {{1, "Mono8"}, {2, "Depth16"}});
    im.locked_while_grabbing = true;
    add(c, im);
    add(c, makeBool("ChunkModeActive", false));
    std::vector<std::pair<uint32_t, std::string>> sel{{24, "ExtendImage"}};
    // On USB, selector 19 comes before 24 in the entry list, but the default selection stays 24.
    if (usb) sel.insert(sel.begin(), {19, "DemaImage"});
    add(c, makeEnum("ChunkSelector", 24, sel));
    add(c, makeBool("ChunkEnable", false));
    add(c, makeEnum("TriggerMode", 0, {{0, "Off"}, {1, "On"}}));
    add(c, makeEnum("TriggerSource", 0, {{0, "Line0"}, {7, "Software"}}));
    add(c, makeOther("TriggerSoftware", QX_IFT_ICommand, QX_AM_WO));
    add(c, makeFloat("AcquisitionFrameRate", d.frame_rate, 0.5, 120.0));
    add(c, makeFloat("ExposureTime", 10000.0, 100.0, 100000.0));
    add(c, makeFloat("Gain", 1.0, 0.0, 16.0));
    add(c, makeFloat("DeviceTemperature", 41.5, -40.0, 125.0, QX_AM_RO));
    add(c, makeInt("UserDefinedValue", 0, -(INT64_C(1) << 40), INT64_C(1) << 40, 1));
    add(c, makeInt("TimestampValue", INT64_C(0x123456789A), 0, INT64_MAX, 1, QX_AM_RO));
    Node ps = makeInt("GevSCPSPacketSize", 1500, 576, 9000, 4);
    // With usb false, nodeLookup refuses this node on USB cameras, and descriptionXml reports it
    // as NA there.
    ps.usb = false;
    add(c, ps);
    Node hb = makeInt("GevHeartbeatTimeout", 3000, 500, 60000, 1);
    hb.usb = false;
    add(c, hb);
    // The value follows the transport, and the node is read-only, so no setter can change it.
    Node us = makeEnum("DeviceLinkSpeed", usb ? 2 : 1, {{1, "Gigabit"}, {2, "SuperSpeed"}});
    us.access = QX_AM_RO;
    add(c, us);
}

// Mode 2 (Depth16) uses 2 bytes per pixel, and every other image mode uses 1.
uint32_t frameBytesPerPixel(uint32_t mode) { return mode == 2 ? 2 : 1; }

}  // namespace

// ------------------------------------------------------------------ world

void World::rebuildRecordLocked(Camera& c) {
    // A whole new record is built instead of editing c.record, so a reader holding the old shared
    // pointer never sees a half-written one. Zeroing first leaves every field not set below at 0.
    auto r = std::make_shared<_QX_CC_DEVICE_INFO_>();
    std::memset(r.get(), 0, sizeof *r);
    const QXSIM_DEVICE_DESC& d = c.desc;
    r->nMajorVer = 1;
    r->nMinorVer = 0;
    r->nTLayerType = d.transport;
    if (d.transport == QXSIM_TRANSPORT_GIGE) {
        // MAC bytes 0-1 go into the high word and bytes 2-5 into the low word. For example,
        // 00:11:22:33:44:55 gives high 0x0011 and low 0x22334455.
        r->nMacAddrHigh = (static_cast<uint32_t>(d.mac[0]) << 8) | d.mac[1];
        r->nMacAddrLow = (static_cast<uint32_t>(d.mac[2]) << 24) | (static_cast<uint32_t>(d.mac[3]) << 16) |
                         (static_cast<uint32_t>(d.mac[4]) << 8) | d.mac[5];
        auto& g = r->SpecialInfo.stGigEInfo;
        g.nIpCfgCurrent = d.ip_config;
        g.nCurrentIp = d.ip;
        g.nCurrentSubNetMask = d.mask;
        g.nDefultGateWay = d.gateway;
        copyField(g.chManufacturerName, sizeof g.chManufacturerName, d.manufacturer);
        copyField(g.chModelName, sizeof g.chModelName, d.model);
        copyField(g.chDeviceVersion, sizeof g.chDeviceVersion, d.version);
        copyField(g.chManufacturerSpecificInfo, sizeof g.chManufacturerSpecificInfo, d.specific_info);
        copyField(g.chSerialNumber, sizeof g.chSerialNumber, d.serial);
        copyField(g.chUserDefinedName, sizeof g.chUserDefinedName, d.user_name);
        g.nNetExport = d.host_ip;
    } else {
        auto& u = r->SpecialInfo.stUsbInfo;
        u.idVendor = d.vendor_id;
        u.idProduct = d.product_id;
        // The USB device number is the world's camera id, not a value from the descriptor.
        u.nDeviceNumber = static_cast<uint32_t>(c.id);
        copyField(u.chDeviceGUID, sizeof u.chDeviceGUID, d.guid);
        copyField(u.chVendorName, sizeof u.chVendorName, d.vendor);
        copyField(u.chModelName, sizeof u.chModelName, d.model);
        copyField(u.chFamilyName, sizeof u.chFamilyName, d.family);
        copyField(u.chDeviceVersion, sizeof u.chDeviceVersion, d.version);
        copyField(u.chManufacturerName, sizeof u.chManufacturerName, d.manufacturer);
        copyField(u.chSerialNumber, sizeof u.chSerialNumber, d.serial);
        copyField(u.chUserDefinedName, sizeof u.chUserDefinedName, d.user_name);
        u.nbcdUSB = d.usb_version;
    }
    // Readers of the previous snapshot may still hold it (the list stays
    // valid until the next enumeration and beyond); keep it.
    if (c.record) c.old_records.push_back(c.record);
    c.record = r;
}

// Searches every camera, including ones no longer present, and returns null for an unknown id.
std::shared_ptr<Camera> World::findByIdLocked(int id) {
    for (auto& c : cameras)
        if (c->id == id) return c;
    return nullptr;
}

std::shared_ptr<Camera> World::findBySerialLocked(const char* serial, size_t width) {
    // A camera whose serial is exactly the text comes before one whose
    // longer serial was cut to the field's width.
    const size_t n = strnlen(serial, width);
    for (auto& c : cameras)
        if (c->present && strnlen(c->desc.serial, sizeof c->desc.serial) == n &&
            std::strncmp(c->desc.serial, serial, n) == 0)
            return c;
    // The second pass matches on the first width bytes. For example, with width 16 and a camera
    // serial of 20 characters, a query of its first 16 characters fails the first pass (20 ≠ 16)
    // but passes here because the camera's serial is at least width long.
    for (auto& c : cameras)
        if (c->present && std::strncmp(c->desc.serial, serial, width) == 0 &&
            (strnlen(c->desc.serial, sizeof c->desc.serial) >= width || strnlen(serial, width) < width))
            return c;
    return nullptr;
}

// Returns the new camera id, or -1 when the descriptor is rejected. All checks run on a copy, so
// the caller's descriptor is never changed.
int World::addCameraLocked(const QXSIM_DEVICE_DESC& din) {
    QXSIM_DEVICE_DESC d = din;
    // Forcing a terminator keeps the strnlen and strcmp calls below and in the finders inside the
    // serial array.
    d.serial[sizeof d.serial - 1] = 0;
    if (d.transport != QXSIM_TRANSPORT_GIGE && d.transport != QXSIM_TRANSPORT_USB) return -1;
    if (d.serial[0] == 0) return -1;
    if (d.depth_width != 640 && d.depth_width != 1280) return -1;
    if (d.colour_width < 16 || d.colour_width > 4096 || d.colour_height < 12 || d.colour_height > 3072) return -1;
    // Writing the test as a negated range also rejects a NaN frame rate, because every comparison
    // with NaN is false.
    if (!(d.frame_rate >= 0.5f && d.frame_rate <= 120.0f)) return -1;
    // The negated form also rejects NaN focal values.
    if (!(d.depth_intrinsics[0] > 0 && d.depth_intrinsics[1] > 0 && d.colour_intrinsics[0] > 0 &&
          d.colour_intrinsics[1] > 0))
        return -1;
    // Only present cameras block a duplicate serial, so a serial can be reused after its camera is
    // gone.
    for (auto& c : cameras)
        if (c->present && std::strcmp(c->desc.serial, d.serial) == 0) return -1;
    // Make every text terminated.
    for (char* f : {d.model, d.user_name, d.manufacturer, d.version, d.vendor, d.family, d.guid}) f[63] = 0;
    d.specific_info[47] = 0;
    auto c = std::make_shared<Camera>();
    // Ids come from next_id and are never reused by this code.
    c->id = next_id++;
    c->desc = d;
    makeNodes(*c);
    c->registers.resize(0x10000);
    // The byte pattern i*7+id, truncated to 8 bits, differs per camera. For example, camera 1
    // starts 1, 8, 15, 22.
    for (size_t i = 0; i < c->registers.size(); ++i) c->registers[i] = static_cast<uint8_t>(i * 7 + c->id);
    if (d.with_calibration) {
        // A calibration file exists only when the descriptor asks for one. UserData is always
        // created.
        std::string x = calibrationXml(d);
        c->files["RGBDSensorCali"] = std::vector<uint8_t>(x.begin(), x.end());
    }
    std::string user = "user data of " + std::string(d.serial) + "\n";
    c->files["UserData"] = std::vector<uint8_t>(user.begin(), user.end());
    // The record is built before the camera joins the list, so no enumeration sees it without one.
    rebuildRecordLocked(*c);
    cameras.push_back(c);
    return c->id;
}

// Runs its body at most once per process. If a default serial is already taken by a present
// camera, addCameraLocked returns -1 and that default is silently skipped.
void World::ensureDefaultsLocked() {
    if (defaults_done) return;
    defaults_done = true;
    QXSIM_DEVICE_DESC d;
    QXSIM_DefaultDesc(QXSIM_TRANSPORT_GIGE, 1, &d);
    addCameraLocked(d);
    QXSIM_DefaultDesc(QXSIM_TRANSPORT_USB, 1, &d);
    addCameraLocked(d);
}

bool World::takeFault(const char* fn, const char* key, uint32_t* code) {
    std::lock_guard<std::mutex> lk(mu);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        // Only the first fault for this function that also matches the key is used, so faults with
        // the same function and key fire in the order they were added.
        if (it->fn != fn) continue;
        // An empty fault key matches any key, including null. A non-empty fault key needs a
        // non-null, equal key.
        if (!it->key.empty() && (key == nullptr || it->key != key)) continue;
        *code = it->code;
        // The entry is removed when its count reaches zero, so a fault with count 3 fires on the
        // next three matching calls.
        if (--it->count == 0) faults.erase(it);
        return true;
    }
    return false;
}

void World::log(std::string line) {
    // The journal has its own mutex, so logging never waits on World::mu.
    std::lock_guard<std::mutex> lk(jmu);
    journal.push_back(std::move(line));
    // The journal is capped at 65536 lines, and the oldest line is dropped first.
    if (journal.size() > 65536) journal.pop_front();
}

HandlePtr findHandle(void* h) {
    World& w = World::get();
    // The lookup runs under World::mu, and an unknown pointer gives null.
    std::lock_guard<std::mutex> lk(w.mu);
    auto it = w.handles.find(h);
    return it == w.handles.end() ? nullptr : it->second;
}

// Returns "-" when no handle is given, and the camera's serial otherwise.
std::string handleName(const HandlePtr& h) { return h ? std::string(h->cam->desc.serial) : std::string("-"); }

// Maps the camera's raw opened_by pointer back to its owning pointer in the handle map. Returns
// null when nobody has the camera open or the opener is no longer in the map.
HandlePtr openedHandleLocked(Camera& c) {
    if (c.opened_by == nullptr) return nullptr;
    for (auto& [k, h] : World::get().handles)
        if (h.get() == c.opened_by) return h;
    return nullptr;
}

// ------------------------------------------------------------------ nodes

uint32_t nodeLookup(Camera& c, const char* name, uint32_t type, Node** out, bool write, bool grabbing) {
    // The checks run in a fixed order. A null name gives PARAMETER. An unknown name or wrong type
    // gives GC_ARGUMENT, and type 0xFFFFFFFF accepts any type. Wrong transport gives GC_ACCESS.
    // Then the access mode is checked against read or write.
    if (name == nullptr) return QX_CC_E_PARAMETER;
    auto it = c.nodes.find(name);
    if (it == c.nodes.end()) return QX_CC_E_GC_ARGUMENT;
    Node& n = it->second;
    if (type != 0xFFFFFFFFu && n.type != type) return QX_CC_E_GC_ARGUMENT;
    const bool usb = c.desc.transport == QXSIM_TRANSPORT_USB;
    if ((usb && !n.usb) || (!usb && !n.gige)) return QX_CC_E_GC_ACCESS;
    if (write) {
        if (n.access != QX_AM_RW && n.access != QX_AM_WO) return QX_CC_E_GC_ACCESS;
        // The grabbing lock applies only to writes, so Width and similar nodes stay readable while
        // streaming.
        if (n.locked_while_grabbing && grabbing) return QX_CC_E_GC_ACCESS;
    } else if (n.access != QX_AM_RW && n.access != QX_AM_RO) {
        return QX_CC_E_GC_ACCESS;
    }
    *out = &n;
    return 0;
}

uint32_t nodeSetInt(Camera& c, const char* name, int64_t v, bool grabbing) {
    Node* n;
    if (uint32_t r = nodeLookup(c, name, QX_IFT_IInteger, &n, true, grabbing)) return r;
    // The step is measured from imin. For Width (640..1280, step 640), 960 is rejected because
    // (960-640)%640 = 320.
    if (v < n->imin || v > n->imax || (n->iinc > 1 && (v - n->imin) % n->iinc != 0)) return QX_CC_E_GC_RANGE;
    n->ival = v;
    if (n->name == "Width" || n->name == "Height") {
        // Width and Height are kept at 4:3 whichever one is written. Setting Height 960 gives w =
        // 1280 and Height 960, and setting Height 480 gives w = 640.
        const int64_t w = n->name == "Width" ? v : v * 4 / 3;
        c.nodes["Width"].ival = w;
        c.nodes["Height"].ival = w * 3 / 4;
    }
    // PayloadSize is recomputed after any integer write, using the current ImageMode.
    const int64_t mode = c.nodes["ImageMode"].ival;
    c.nodes["PayloadSize"].ival =
        c.nodes["Width"].ival * c.nodes["Height"].ival * frameBytesPerPixel(static_cast<uint32_t>(mode));
    return 0;
}

uint32_t nodeSetEnum(Camera& c, const char* name, uint32_t v, bool grabbing) {
    Node* n;
    if (uint32_t r = nodeLookup(c, name, QX_IFT_IEnumeration, &n, true, grabbing)) return r;
    bool ok = false;
    // Only values listed in the node's entries are accepted, and anything else gives GC_RANGE.
    for (auto& e : n->entries) ok = ok || e.first == v;
    if (!ok) return QX_CC_E_GC_RANGE;
    n->ival = v;
    if (n->name == "ChunkSelector") {
        c.chunk_selector = v;
        // The ChunkEnable node mirrors the per-selector flag, so switching the selector shows that
        // chunk's own enable state.
        c.nodes["ChunkEnable"].bval = c.chunk_enable[v];
    }
    if (n->name == "ImageMode")
        c.nodes["PayloadSize"].ival = c.nodes["Width"].ival * c.nodes["Height"].ival * frameBytesPerPixel(v);
    return 0;
}

uint32_t nodeSetBool(Camera& c, const char* name, bool v, bool grabbing) {
    Node* n;
    if (uint32_t r = nodeLookup(c, name, QX_IFT_IBoolean, &n, true, grabbing)) return r;
    n->bval = v;
    // ChunkEnable writes the flag of the currently selected chunk. Enabling it with selector 24
    // and then selecting 19 shows 19's own flag.
    if (n->name == "ChunkEnable") c.chunk_enable[c.chunk_selector] = v;
    return 0;
}

uint32_t nodeSetFloat(Camera& c, const char* name, double v, bool grabbing) {
    Node* n;
    if (uint32_t r = nodeLookup(c, name, QX_IFT_IFloat, &n, true, grabbing)) return r;
    // The negated range test also rejects NaN.
    if (!(v >= n->fmin && v <= n->fmax)) return QX_CC_E_GC_RANGE;
    n->fval = v;
    // The new rate is copied into the descriptor so the descriptor stays in step with the node.
    if (n->name == "AcquisitionFrameRate") c.desc.frame_rate = static_cast<float>(v);
    return 0;
}

uint32_t nodeSetString(Camera& c, const char* name, const char* v, bool grabbing) {
    Node* n;
    // A null value is checked before the lookup, so it gives PARAMETER even for an unknown name.
    if (v == nullptr) return QX_CC_E_PARAMETER;
    if (uint32_t r = nodeLookup(c, name, QX_IFT_IString, &n, true, grabbing)) return r;
    // The limit counts bytes. On GigE, DeviceUserID has smax 15, so a 16-character name gives
    // GC_RANGE.
    if (std::strlen(v) > n->smax) return QX_CC_E_GC_RANGE;
    n->sval = v;
    if (n->name == "DeviceUserID") {
        // The user name also goes into the descriptor and a fresh record, so later enumerations
        // show it. The record rebuild belongs to World's Locked group, which suggests the caller
        // already holds World::mu.
        setText(c.desc.user_name, sizeof c.desc.user_name, v);
        World::get().rebuildRecordLocked(c);
    }
    return 0;
}

// Renders a node's current value as text for the description XML. Enumerations print their numeric
// value, not the entry name. Command, category and register nodes give an empty string.
std::string nodeText(Camera& c, const Node& n) {
    char b[64];
    switch (n.type) {
        case QX_IFT_IInteger:
            std::snprintf(b, sizeof b, "%" PRId64, n.ival);
            return b;
        case QX_IFT_IEnumeration:
            std::snprintf(b, sizeof b, "%" PRId64, n.ival);
            return b;
        case QX_IFT_IFloat:
            std::snprintf(b, sizeof b, "%.9g", n.fval);
            return b;
        case QX_IFT_IBoolean:
            // ChunkEnable is read from the flag of the current selector, not from its own bval.
            return n.name == "ChunkEnable" ? (c.chunk_enable[c.chunk_selector] ? "1" : "0") : (n.bval ? "1" : "0");
        case QX_IFT_IString:
            return n.sval;
        default:
            return "";
    }
}

std::string descriptionXml(Camera& c) {
    // The array is indexed directly by the access value, so the order of these names has to follow
    // the numbering of the QX_AM constants.
    static const char* am[] = {"NI", "NA", "WO", "RO", "RW"};
    const bool usb = c.desc.transport == QXSIM_TRANSPORT_USB;
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"";
    x += c.desc.model;
    x += "\" VendorName=\"";
    x += c.desc.manufacturer;
    x += "\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"0\">\n";
    x += "  <Category Name=\"Root\">\n";
    // The Root category lists every node that is not itself a category.
    for (auto& [name, n] : c.nodes)
        if (n.type != QX_IFT_ICategory) x += "    <pFeature>" + name + "</pFeature>\n";
    x += "  </Category>\n";
    for (auto& [name, n] : c.nodes) {
        // Root was written above, while other categories such as DeviceControl still get their own
        // element here.
        if (n.type == QX_IFT_ICategory && name == "Root") continue;
        const char* tag = "Node";
        switch (n.type) {
            case QX_IFT_IInteger:
                tag = "Integer";
                break;
            case QX_IFT_IBoolean:
                tag = "Boolean";
                break;
            case QX_IFT_ICommand:
                tag = "Command";
                break;
            case QX_IFT_IFloat:
                tag = "Float";
                break;
            case QX_IFT_IString:
                tag = "String";
                break;
            case QX_IFT_IRegister:
                tag = "Register";
                break;
            case QX_IFT_ICategory:
                tag = "Category";
                break;
            case QX_IFT_IEnumeration:
                tag = "Enumeration";
                break;
            default:
                break;
        }
        // A node not available on this camera's transport is shown with access NA, whatever its
        // own access mode is.
        const bool avail = usb ? n.usb : n.gige;
        x += std::string("  <") + tag + " Name=\"" + name + "\">\n    <AccessMode>" +
             am[avail ? n.access : static_cast<uint32_t>(QX_AM_NA)] + "</AccessMode>\n";
        // snprintf cuts an enumeration entry longer than the 160-byte buffer instead of
        // overflowing it.
        char b[160];
        if (n.type == QX_IFT_IInteger) {
            std::snprintf(b, sizeof b,
                          "    <Min>%" PRId64 "</Min>\n    <Max>%" PRId64 "</Max>\n    <Inc>%" PRId64 "</Inc>\n",
                          n.imin, n.imax, n.iinc);
            x += b;
        } else if (n.type == QX_IFT_IFloat) {
            std::snprintf(b, sizeof b, "    <Min>%.9g</Min>\n    <Max>%.9g</Max>\n", n.fmin, n.fmax);
            x += b;
        } else if (n.type == QX_IFT_IEnumeration) {
            for (auto& e : n.entries) {
                std::snprintf(b, sizeof b, "    <EnumEntry Name=\"%s\"><Value>%u</Value></EnumEntry>\n",
                              e.second.c_str(), e.first);
                x += b;
            }
        } else if (n.type == QX_IFT_IRegister) {
            // The declared length matches the 0x10000 register bytes that every camera gets in
            // addCameraLocked.
            x += "    <Address>0x0</Address>\n    <Length>65536</Length>\n";
        }
        // Commands, categories and registers carry no value element.
        if (n.type != QX_IFT_ICommand && n.type != QX_IFT_ICategory && n.type != QX_IFT_IRegister)
            x += "    <Value>" + nodeText(c, n) + "</Value>\n";
        x += std::string("  </") + tag + ">\n";
    }
    x += "</RegisterDescription>\n";
    return x;
}

// ------------------------------------------------------------------ frames

namespace {

// A copy of the camera state taken under World::mu, so the frame can be built without holding it.
// spec and has_spec are filled later from the camera's script.
struct Snapshot {
    QXSIM_DEVICE_DESC d;
    bool present;
    uint32_t w, h, image_mode;
    bool colour, halves;
    bool free_run;
    double fps;
    QXSIM_FRAME_SPEC spec;
    bool has_spec;
};

Snapshot snapshotLocked(Camera& c) {
    // Value-initialising the snapshot leaves has_spec false until a scripted spec is taken.
    Snapshot s{};
    s.d = c.desc;
    s.present = c.present;
    s.w = static_cast<uint32_t>(c.nodes["Width"].ival);
    s.h = static_cast<uint32_t>(c.nodes["Height"].ival);
    s.image_mode = static_cast<uint32_t>(c.nodes["ImageMode"].ival);
    const bool chunks = c.nodes["ChunkModeActive"].bval;
    // The colour chunk needs both chunk mode and selector 24 enabled. The halves chunk also needs
    // a USB camera and selector 19.
    s.colour = chunks && c.chunk_enable[24];
    s.halves = chunks && c.desc.transport == QXSIM_TRANSPORT_USB && c.chunk_enable[19];
    // Free run needs both the descriptor's flag and TriggerMode Off (0).
    s.free_run = c.desc.free_run != 0 && c.nodes["TriggerMode"].ival == 0;
    s.fps = c.nodes["AcquisitionFrameRate"].fval;
    return s;
}

// Rounds up to a multiple of 8: 13 gives 16, and 16 stays 16.
size_t align8(size_t v) { return (v + 7) & ~static_cast<size_t>(7); }

// Describes one chunk before layout. A fill of -1 copies payload, -2 copies the left and right
// halves one after the other, and 0 or more repeats that byte. declared_len may differ from the
// bytes written when a defect asks for it.
struct ChunkPart {
    uint32_t id;
    std::vector<uint8_t> header;
    const uint8_t* payload;
    size_t payload_len;
    int fill;             // >= 0: payload is this byte repeated
    size_t declared_len;  // chunk length written into the list
};

void put32(std::vector<uint8_t>& v, size_t off, uint32_t x) { std::memcpy(v.data() + off, &x, 4); }

void buildFrame(const Snapshot& s, uint32_t number, uint64_t ts, Frame& f) {
    const uint32_t w = s.w, h = s.h;
    const size_t n = static_cast<size_t>(w) * h;
    // Without a scripted spec there is no defect.
    const uint32_t defect = s.has_spec ? s.spec.defect : QXSIM_DEFECT_NONE;
    std::shared_ptr<const std::vector<uint8_t>> main = cachedRender(s.d, s.image_mode == 2 ? 0 : 2, w, h);
    std::vector<ChunkPart> parts;
    std::shared_ptr<const std::vector<uint8_t>> colour, left, right;
    // These three defects need a colour chunk to act on, so the chunk is added even when it is not
    // enabled.
    const bool colour_forced = defect == QXSIM_DEFECT_DUPLICATE_CHUNK || defect == QXSIM_DEFECT_SHORT_CHUNK ||
                               defect == QXSIM_DEFECT_SHORT_PAYLOAD;
    if (defect == QXSIM_DEFECT_UNKNOWN_CHUNK) {
        // The unknown chunk comes first: 32 header bytes of 0x55, no payload, and a declared
        // length of 32.
        ChunkPart p{0xA5A5FFFFu, std::vector<uint8_t>(32, 0x55), nullptr, 0, -1, 32};
        parts.push_back(p);
    }
    if (s.colour || colour_forced) {
        const uint32_t cw = s.d.colour_width, ch = s.d.colour_height;
        colour = cachedRender(s.d, 1, cw, ch);
        ChunkPart p{QXSIM_CHUNK_COLOUR,
                    std::vector<uint8_t>(QXSIM_CHUNK_COLOUR_HEADER, 0),
                    colour->data(),
                    colour->size(),
                    -1,
                    QXSIM_CHUNK_COLOUR_HEADER + colour->size()};
        put32(p.header, 0, QXSIM_PIXEL_RGB8_PLANAR);
        put32(p.header, 4, cw);
        put32(p.header, 8, ch);
        put32(p.header, 12, static_cast<uint32_t>(colour->size()));
        // A short chunk keeps only the first 16 header bytes, has no payload, and declares 16.
        if (defect == QXSIM_DEFECT_SHORT_CHUNK) {
            p.payload_len = 0;
            p.header.resize(16);
            p.declared_len = 16;
        } else if (defect == QXSIM_DEFECT_SHORT_PAYLOAD) {
            p.payload_len = colour->size() - 64;
            p.declared_len = QXSIM_CHUNK_COLOUR_HEADER + p.payload_len;
        }
        parts.push_back(p);
        if (defect == QXSIM_DEFECT_DUPLICATE_CHUNK) {
            // The duplicate shares the id, header and lengths, but its payload is filled with 0x77
            // instead of the image.
            ChunkPart q = p;
            q.payload = nullptr;
            q.fill = 0x77;
            parts.push_back(q);
        }
    }
    if (s.halves) {
        left = cachedRender(s.d, 2, w, h);
        right = cachedRender(s.d, 3, w, h);
        // Two one-byte-per-pixel halves stacked vertically: the header says height 2h. For 640x480
        // the payload is 614400 bytes.
        ChunkPart p{QXSIM_CHUNK_HALVES,
                    std::vector<uint8_t>(QXSIM_CHUNK_HALVES_HEADER, 0),
                    nullptr,
                    2 * n,
                    -2,
                    QXSIM_CHUNK_HALVES_HEADER + 2 * n};
        put32(p.header, 0, QXSIM_PIXEL_MONO8);
        put32(p.header, 4, w);
        put32(p.header, 8, 2 * h);
        put32(p.header, 12, static_cast<uint32_t>(2 * n));
        parts.push_back(p);
    }
    // Layout: main image, chunks (8-byte aligned), chunk list.
    size_t off = align8(main->size());
    std::vector<size_t> offs;
    // Each chunk starts 8-aligned after the previous one. For example, after a 614400-byte image,
    // a chunk of 100 bytes at 614400 puts the next one at align8(614500) = 614504.
    for (auto& p : parts) {
        offs.push_back(off);
        off = align8(off + p.header.size() + p.payload_len);
    }
    const size_t list_off = off;
    // The chunk list follows the last aligned chunk, so the list records are 8-aligned in the
    // buffer.
    const size_t total = list_off + parts.size() * sizeof(_QX_CHUNK_DATA_CONTENT_);
    f.buf.resize(total);
    uint8_t* b = f.buf.data();
    std::memcpy(b, main->data(), main->size());
    auto* list = reinterpret_cast<_QX_CHUNK_DATA_CONTENT_*>(b + list_off);
    for (size_t i = 0; i < parts.size(); ++i) {
        const ChunkPart& p = parts[i];
        uint8_t* dst = b + offs[i];
        std::memcpy(dst, p.header.data(), p.header.size());
        uint8_t* pay = dst + p.header.size();
        if (p.fill >= 0)
            std::memset(pay, p.fill, p.payload_len);
        else if (p.fill == -2) {
            std::memcpy(pay, left->data(), n);
            std::memcpy(pay + n, right->data(), n);
        } else if (p.payload_len)
            std::memcpy(pay, p.payload, p.payload_len);
        std::memset(&list[i], 0, sizeof list[i]);
        // Chunk pointers point into f.buf, so they are valid only for this Frame's buffer.
        // handleOneFrame rebases them when copying.
        list[i].pChunkData = dst;
        list[i].nChunkID = p.id;
        list[i].nChunkLen = static_cast<uint32_t>(p.declared_len);
    }
    std::memset(&f.info, 0, sizeof f.info);
    f.info.nWidth = static_cast<uint16_t>(w);
    f.info.nHeight = static_cast<uint16_t>(h);
    f.info.enPixelType = s.image_mode == 2 ? QXSIM_PIXEL_DEPTH16 : QXSIM_PIXEL_MONO8;
    f.info.nFrameNum = number;
    f.info.nDevTimeStampHigh = static_cast<uint32_t>(ts >> 32);
    f.info.nDevTimeStampLow = static_cast<uint32_t>(ts);
    // The host timestamp is ts divided by one million. With ts in nanoseconds, as grabLoop
    // computes it, that gives milliseconds.
    f.info.nHostTimeStamp = static_cast<int64_t>(ts / 1000000u);
    f.info.nFrameLen = static_cast<uint32_t>(main->size());
    f.info.nChunkCount = static_cast<uint32_t>(parts.size());
    f.info.pChunkList = parts.empty() ? nullptr : list;
    // The frame length claims 2 bytes fewer than the image actually written.
    if (defect == QXSIM_DEFECT_FRAME_LENGTH) f.info.nFrameLen -= 2;
    if (defect == QXSIM_DEFECT_NO_CHUNKS) {
        f.info.nChunkCount = 0;
        f.info.pChunkList = nullptr;
    }
    // One chunk is claimed but the list pointer is null.
    if (defect == QXSIM_DEFECT_NULL_CHUNK_LIST) {
        f.info.nChunkCount = 1;
        f.info.pChunkList = nullptr;
    }
}

// One loop runs for each start. gen identifies the run, and the loop exits once grabbing is
// cleared or another start or stop changes grab_gen. It drops h->m before each lock of World::mu,
// because other code takes World::mu first and h->m second, and taking them in the other order
// here could deadlock.
void grabLoop(HandlePtr h, uint64_t gen) {
    World& w = World::get();
    auto next_due = Clock::now();
    std::unique_ptr<Frame> frame(new Frame);
    std::unique_lock<std::mutex> lk(h->m);
    while (h->grabbing && h->grab_gen == gen) {
        lk.unlock();
        Snapshot s;
        {
            std::lock_guard<std::mutex> wl(w.mu);
            s = snapshotLocked(*h->cam);
        }
        lk.lock();
        // Re-checked after re-locking, because a stop may have happened while h->m was free.
        if (!(h->grabbing && h->grab_gen == gen)) break;
        const auto now = Clock::now();
        // The frame rate is floored at 0.5, so the period is at most 2 s. At 30 fps the period is
        // about 33.3 ms.
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / std::max(0.5, s.fps)));
        bool emit = false;
        // An absent camera drops pending triggers and emits nothing.
        if (!s.present) {
            h->pending_triggers = 0;
        } else if (h->pending_triggers > 0) {
            --h->pending_triggers;
            emit = true;
        } else if (s.free_run && now >= next_due) {
            emit = true;
            next_due += period;
            // If the loop fell more than a period behind, it resyncs to now+period instead of
            // emitting a burst of late frames.
            if (next_due < now) next_due = now + period;
        }
        if (!emit) {
            // Sleeps at most 10 ms, or until the next free-run frame if that is sooner. A trigger,
            // stop or new event wakes it early through cv.
            auto until = now + std::chrono::milliseconds(10);
            if (s.free_run && next_due < until) until = std::max(next_due, now);
            h->cv.wait_until(lk, until);
            continue;
        }
        lk.unlock();
        {
            std::lock_guard<std::mutex> wl(w.mu);
            // Each emitted frame consumes at most one scripted spec, in script order.
            auto& sc = h->cam->script;
            if (!sc.empty()) {
                s.spec = sc.front();
                s.has_spec = true;
                sc.pop_front();
            }
        }
        lk.lock();
        // The counter restarts at 0 on each start, so the first frame is 1. A non-zero scripted
        // number replaces it, and later frames continue from that number.
        uint32_t number = h->frame_counter + 1;
        if (s.has_spec && s.spec.frame_number != 0) number = s.spec.frame_number;
        h->frame_counter = number;
        const uint64_t period_ns = static_cast<uint64_t>(std::llround(1e9 / std::max(0.5, s.fps)));
        // For example, camera 2, frame 3 at 30 fps has a period of 33333333 ns, giving
        // 2000000000000 + 99999999 = 2000099999999.
        uint64_t ts = static_cast<uint64_t>(h->cam->id) * UINT64_C(1000000000000) + number * period_ns;
        if (s.has_spec && s.spec.has_timestamp) ts = s.spec.timestamp;
        lk.unlock();
        // Built without any lock into this thread's own Frame. On the callback path the same Frame
        // is reused, so the buffer seen by the callback is overwritten by the next frame.
        buildFrame(s, number, ts, *frame);
        lk.lock();
        if (!(h->grabbing && h->grab_gen == gen)) break;
        h->cam->frames_made.fetch_add(1);  // counted once handed over (or lost)
        if (h->image_cb != nullptr) {
            // The callback and user pointer are copied under the lock. The running count lets a
            // re-registration wait until this call has returned.
            QX_CC_ImageCallBackEx cb = h->image_cb;
            void* user = h->image_user;
            ++h->image_cb_running;
            ++h->delivered;
            lk.unlock();
            cb(frame->buf.data(), &frame->info, user);
            lk.lock();
            --h->image_cb_running;
            h->cv.notify_all();
        } else {
            // node_num bounds the ready and lent frames together. With node_num 3, one ready and
            // two lent, the oldest ready frame is dropped and lost is incremented. With node_num
            // 0, every frame is lost.
            if (h->ready.size() + h->lent.size() >= h->node_num) {
                ++h->lost;
                if (!h->ready.empty())
                    h->ready.pop_front();
                else
                    continue;  // every buffer is lent out: the frame is lost
            }
            h->ready.push_back(std::move(frame));
            // A queued frame leaves this thread, so a fresh Frame is needed for the next build.
            frame.reset(new Frame);
            ++h->delivered;
            h->cv.notify_all();
        }
    }
}

void eventLoop(HandlePtr h) {
    std::unique_lock<std::mutex> lk(h->m);
    while (true) {
        // Quit is checked before the queue, so events still queued at quit are dropped.
        h->cv.wait(lk, [&] { return h->event_quit || !h->events.empty(); });
        if (h->event_quit) break;
        auto ev = h->events.front();
        h->events.pop_front();
        // An empty name marks an exception, which goes to the exception callback. Named events go
        // to their own callback, or to the catch-all one otherwise.
        if (ev.second.empty()) {
            QX_CC_ExceptionCallBack cb = h->exc_cb;
            void* user = h->exc_user;
            // Without a callback the event is dropped silently, and the running count was not
            // raised, so it is not lowered either.
            if (cb == nullptr) continue;
            ++h->event_cb_running;
            lk.unlock();
            cb(ev.first, user);
            lk.lock();
        } else {
            QX_CC_EventCallBackEx cb = h->all_event_cb;
            void* user = h->all_event_user;
            auto it = h->event_cbs.find(ev.second);
            // A name registered with a null callback falls back to the catch-all callback.
            if (it != h->event_cbs.end() && it->second.first != nullptr) {
                cb = it->second.first;
                user = it->second.second;
            }
            if (cb == nullptr) continue;
            _QX_EVENT_OUT_INFO_ info;
            std::memset(&info, 0, sizeof info);
            std::snprintf(info.EventName, sizeof info.EventName, "%s", ev.second.c_str());
            // Every named event carries the same event ID.
            info.nEventID = 0x9000;
            ++h->event_cb_running;
            lk.unlock();
            cb(&info, user);
            lk.lock();
        }
        --h->event_cb_running;
        h->cv.notify_all();
    }
}

// Waits until no callback of the given counter runs, unless the caller is
// that callback's own thread.
void waitIdle(HandleCore& h, std::unique_lock<std::mutex>& lk, int HandleCore::*running, std::thread::id tid) {
    // Waiting from the callback's own thread would wait for itself forever, so it returns at once.
    if (std::this_thread::get_id() == tid) return;
    h.cv.wait(lk, [&] { return h.*running == 0; });
}

}  // namespace

// The caller holds World::mu.
void postEvent(HandleCore* h, uint32_t exception, const std::string& name) {
    std::lock_guard<std::mutex> lk(h->m);
    // A destroyed handle ignores events and never restarts its event thread.
    if (h->destroyed) return;
    // The event thread starts on the first event. It needs the owning pointer from the handle map,
    // which is why the caller must hold World::mu. A handle not in the map drops the event.
    if (!h->event_thread.joinable()) {
        HandlePtr self;
        for (auto& [k, v] : World::get().handles)
            if (v.get() == h) self = v;
        if (!self) return;
        h->event_quit = false;
        h->event_thread = std::thread(eventLoop, self);
        h->event_tid = h->event_thread.get_id();
    }
    if (exception == QX_CC_EXCEPTION_DEV_DISCONNECT) h->offline = true;  // wakes a frame wait
    h->events.emplace_back(exception, name);
    h->cv.notify_all();
}

uint32_t handleOpen(const HandlePtr& h) {
    World& w = World::get();
    // Locks World::mu before h->m, the same order the other paths use. Only one handle at a time
    // can hold a camera open.
    std::lock_guard<std::mutex> wl(w.mu);
    if (!h->cam->present) return QX_CC_E_PRECONDITION;
    std::lock_guard<std::mutex> lk(h->m);
    if (h->opened) return QX_CC_E_CALLORDER;
    if (h->cam->opened_by != nullptr) return QX_CC_E_ACCESS_DENIED;
    h->cam->opened_by = h.get();
    h->opened = true;
    return 0;
}

uint32_t handleStart(const HandlePtr& h) {
    {
        std::lock_guard<std::mutex> wl(World::get().mu);
        if (!h->cam->present) return QX_CC_E_PRECONDITION;
    }
    std::lock_guard<std::mutex> lk(h->m);
    if (!h->opened || h->grabbing) return QX_CC_E_CALLORDER;
    // Detaching the finished thread makes room for the new one, because assigning to a joinable
    // std::thread would terminate the process.
    if (h->grab_thread.joinable()) h->grab_thread.detach();  // a thread that stopped itself
    h->grabbing = true;
    // Raising the generation makes any older loop that is still running exit at its next check.
    const uint64_t gen = ++h->grab_gen;
    h->frame_counter = 0;
    h->pending_triggers = 0;
    // Frames still lent to the application are kept. Only queued frames are dropped.
    h->ready.clear();
    h->grab_thread = std::thread(grabLoop, h, gen);
    h->grab_tid = h->grab_thread.get_id();
    return 0;
}

uint32_t handleStop(const HandlePtr& h) {
    std::thread t;
    {
        std::lock_guard<std::mutex> lk(h->m);
        if (!h->grabbing) return QX_CC_E_CALLORDER;
        h->grabbing = false;
        // Raising the generation also stops the loop if a new start follows quickly before the
        // loop has looked at grabbing.
        ++h->grab_gen;
        h->ready.clear();
        h->pending_triggers = 0;
        h->cv.notify_all();
        if (std::this_thread::get_id() == h->grab_tid)
            h->grab_thread.detach();  // the callback stops its own stream
        else
            t = std::move(h->grab_thread);
    }
    // Joined outside the lock, because the loop needs h->m to see the stop and leave.
    if (t.joinable()) t.join();
    return 0;
}

uint32_t handleClose(const HandlePtr& h) {
    {
        std::lock_guard<std::mutex> lk(h->m);
        if (!h->opened) return QX_CC_E_CALLORDER;
    }
    // Not grabbing is fine here: handleStop's CALLORDER is ignored.
    handleStop(h);
    {
        std::lock_guard<std::mutex> wl(World::get().mu);
        if (h->cam->opened_by == h.get()) h->cam->opened_by = nullptr;
    }
    std::unique_lock<std::mutex> lk(h->m);
    h->opened = false;
    h->ready.clear();
    // Buffers the application still holds from handleGetBuffer are released here, and so are
    // queued events. The event thread keeps running until destroy.
    h->lent.clear();
    h->events.clear();
    waitIdle(*h, lk, &HandleCore::event_cb_running, h->event_tid);
    return 0;
}

void handleDestroy(const HandlePtr& h) {
    std::thread t;
    bool opened;
    {
        std::lock_guard<std::mutex> lk(h->m);
        opened = h->opened;
    }
    // Closing first stops grabbing and releases the camera before the handle is marked destroyed.
    if (opened) handleClose(h);
    {
        std::lock_guard<std::mutex> lk(h->m);
        h->destroyed = true;
        h->event_quit = true;
        h->image_cb = nullptr;
        h->exc_cb = nullptr;
        h->cv.notify_all();
        if (h->event_thread.joinable()) {
            if (std::this_thread::get_id() == h->event_tid)
                h->event_thread.detach();
            else
                t = std::move(h->event_thread);
        }
        // The grab loop has already been told to stop by close, or never ran, so it is detached
        // instead of joined.
        if (h->grab_thread.joinable()) h->grab_thread.detach();
    }
    // Joined outside the lock, because eventLoop needs h->m to see event_quit.
    if (t.joinable()) t.join();
}

uint32_t handleRegisterImage(const HandlePtr& h, QX_CC_ImageCallBackEx cb, void* user) {
    std::unique_lock<std::mutex> lk(h->m);
    // Registering the same pair again returns at once, without waiting.
    if (h->image_cb == cb && h->image_user == user) return 0;
    h->image_cb = cb;
    h->image_user = user;
    // After this returns, the old callback is neither running nor about to start, unless the
    // caller is the grab thread itself.
    waitIdle(*h, lk, &HandleCore::image_cb_running, h->grab_tid);
    return 0;
}

uint32_t handleRegisterException(const HandlePtr& h, QX_CC_ExceptionCallBack cb, void* user) {
    std::unique_lock<std::mutex> lk(h->m);
    if (h->exc_cb == cb && h->exc_user == user) return 0;
    h->exc_cb = cb;
    h->exc_user = user;
    waitIdle(*h, lk, &HandleCore::event_cb_running, h->event_tid);
    return 0;
}

uint32_t handleRegisterEvent(const HandlePtr& h, const char* name, QX_CC_EventCallBackEx cb, void* user) {
    std::unique_lock<std::mutex> lk(h->m);
    // A null name sets the catch-all callback. A name creates its entry even for a null callback,
    // which then falls back to the catch-all.
    if (name == nullptr) {
        if (h->all_event_cb == cb && h->all_event_user == user) return 0;
        h->all_event_cb = cb;
        h->all_event_user = user;
    } else {
        auto& slot = h->event_cbs[name];
        if (slot.first == cb && slot.second == user) return 0;
        slot = {cb, user};
    }
    waitIdle(*h, lk, &HandleCore::event_cb_running, h->event_tid);
    return 0;
}

namespace {
uint32_t takeReady(HandleCore& h, std::unique_lock<std::mutex>& lk, uint32_t ms, std::unique_ptr<Frame>* out) {
    // Polling is refused while not open, while not grabbing, and while an image callback receives
    // the frames.
    if (!h.opened || !h.grabbing || h.image_cb != nullptr) return QX_CC_E_CALLORDER;
    // After a disconnect, the call fails at once without waiting.
    if (h.offline) return QX_CC_E_NODATA;
    const uint64_t gen = h.grab_gen;
    // With ms 0 only the current queue is checked. The wait also ends early on stop, restart or
    // disconnect, and then gives NODATA if nothing is queued.
    h.cv.wait_for(lk, std::chrono::milliseconds(ms),
                  [&] { return !h.ready.empty() || !h.grabbing || h.grab_gen != gen || h.offline; });
    if (h.ready.empty()) return QX_CC_E_NODATA;
    *out = std::move(h.ready.front());
    h.ready.pop_front();
    return 0;
}
}  // namespace

uint32_t handleGetBuffer(const HandlePtr& h, _QX_FRAME_OUT_* out, uint32_t ms) {
    if (out == nullptr) return QX_CC_E_PARAMETER;
    std::unique_lock<std::mutex> lk(h->m);
    std::unique_ptr<Frame> f;
    if (uint32_t r = takeReady(*h, lk, ms, &f)) return r;
    out->pBufAddr = f->buf.data();
    out->stFrameInfo = f->info;
    // The frame moves to lent, so pBufAddr stays valid until handleFreeBuffer or close.
    h->lent.push_back(std::move(f));
    return 0;
}

uint32_t handleFreeBuffer(const HandlePtr& h, _QX_FRAME_OUT_* out) {
    if (out == nullptr || out->pBufAddr == nullptr) return QX_CC_E_PARAMETER;
    std::lock_guard<std::mutex> lk(h->m);
    // Buffers are matched by address. An unknown or already freed address gives PARAMETER.
    for (auto it = h->lent.begin(); it != h->lent.end(); ++it)
        if ((*it)->buf.data() == out->pBufAddr) {
            h->lent.erase(it);
            return 0;
        }
    return QX_CC_E_PARAMETER;
}

uint32_t handleOneFrame(const HandlePtr& h, uint8_t* buf, uint32_t size, _QX_FRAME_OUT_INFO_EX_* info, uint32_t ms) {
    if (buf == nullptr || info == nullptr) return QX_CC_E_PARAMETER;
    std::unique_lock<std::mutex> lk(h->m);
    std::unique_ptr<Frame> f;
    if (uint32_t r = takeReady(*h, lk, ms, &f)) return r;
    // The chunk records land in the caller's buffer at their offset in the
    // frame: a buffer off their alignment would hold them misaligned.
    const bool misaligned =
        f->info.pChunkList != nullptr && reinterpret_cast<uintptr_t>(buf) % alignof(_QX_CHUNK_DATA_CONTENT_) != 0;
    if (f->buf.size() > size || misaligned) {
        // A rejected frame goes back to the front of the queue, so a retry with a suitable buffer
        // gets the same frame.
        h->ready.push_front(std::move(f));
        return QX_CC_E_PARAMETER;
    }
    // Copy the whole frame and point its chunk list into the copy.
    std::memcpy(buf, f->buf.data(), f->buf.size());
    *info = f->info;
    const uint8_t* base = f->buf.data();
    if (info->pChunkList != nullptr) {
        auto* list = reinterpret_cast<_QX_CHUNK_DATA_CONTENT_*>(
            buf + (reinterpret_cast<const uint8_t*>(info->pChunkList) - base));
        // Each pointer keeps its offset from the frame start. For example, a list at offset 614408
        // becomes buf+614408. The frame itself is freed on return and is not lent.
        for (uint32_t i = 0; i < info->nChunkCount; ++i) list[i].pChunkData = buf + (list[i].pChunkData - base);
        info->pChunkList = list;
    }
    return 0;
}

uint32_t handleClearBuffers(const HandlePtr& h) {
    std::lock_guard<std::mutex> lk(h->m);
    if (!h->opened) return QX_CC_E_CALLORDER;
    // Only queued frames are dropped, and frames lent to the application stay valid.
    h->ready.clear();
    return 0;
}

void handleTrigger(const HandlePtr& h, uint32_t count) {
    std::lock_guard<std::mutex> lk(h->m);
    if (!h->grabbing) return;
    // Triggers add up: a count of 3 makes the grab loop emit three frames, one per pass. Triggers
    // are ignored while not grabbing.
    h->pending_triggers += count;
    h->cv.notify_all();
}

}  // namespace qxsim
