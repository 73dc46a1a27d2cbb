// The virtual camera world behind the stand-in camera-control library:
// cameras with their nodes, files and registers, device handles with their
// grabbing and event threads, faults and the call journal. Lives in
// libQxSimControl.so; the camera-control functions (camera_control.cpp) and
// the QXSIM_ control functions (sim_control.cpp) are thin layers over it.
#ifndef QX_SIM_WORLD_H_
#define QX_SIM_WORLD_H_

#include "CameraControlDefs.h"
#include "qxsim_control.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define QXSIM_API __attribute__((visibility("default")))

namespace qxsim {

// ------------------------------------------------------------------ nodes
struct Node {
    std::string name;
    uint32_t type = QX_IFT_IInteger;     // QX_XML_InterfaceType
    uint32_t access = QX_AM_RW;          // QX_XML_AccessMode
    bool gige = true, usb = true;        // transports that implement it (else NA)
    bool locked_while_grabbing = false;  // becomes RO during acquisition
    int64_t ival = 0, imin = 0, imax = 0, iinc = 1;
    double fval = 0, fmin = 0, fmax = 0;
    bool bval = false;
    std::string sval;
    size_t smax = 64;
    std::vector<std::pair<uint32_t, std::string>> entries;  // enumeration
};

// ------------------------------------------------------------------ frames
struct Frame {
    std::vector<uint8_t> buf;  // main image, chunks, chunk list
    _QX_FRAME_OUT_INFO_EX_ info{};
};

struct Camera;

// One device handle of the camera library.
struct HandleCore {
    uint32_t serial_no = 0;  // unique per handle, for the journal
    std::shared_ptr<Camera> cam;

    std::mutex m;  // guards everything below
    std::condition_variable cv;
    bool opened = false;
    bool destroyed = false;

    // Grabbing.
    bool grabbing = false;
    uint64_t grab_gen = 0;  // bumps at every start and stop
    std::thread grab_thread;
    std::thread::id grab_tid;
    uint32_t pending_triggers = 0;
    uint32_t frame_counter = 0;  // last frame number made
    uint32_t delivered = 0, lost = 0;
    QX_CC_ImageCallBackEx image_cb = nullptr;
    void* image_user = nullptr;
    int image_cb_running = 0;
    uint32_t node_num = 3;
    std::deque<std::unique_ptr<Frame>> ready;
    bool offline = false;  // the camera was unplugged: frame waits end at once
    std::vector<std::unique_ptr<Frame>> lent;

    // Exceptions and events.
    QX_CC_ExceptionCallBack exc_cb = nullptr;
    void* exc_user = nullptr;
    QX_CC_EventCallBackEx all_event_cb = nullptr;
    void* all_event_user = nullptr;
    std::map<std::string, std::pair<QX_CC_EventCallBackEx, void*>> event_cbs;
    std::deque<std::pair<uint32_t, std::string>> events;  // (exception type, "") or (0, event name)
    std::thread event_thread;
    std::thread::id event_tid;
    bool event_quit = false;
    int event_cb_running = 0;

    // GigE settings and files.
    uint32_t gvcp_timeout_ms = 500;
    int64_t file_done = 0, file_total = 0;
};

using HandlePtr = std::shared_ptr<HandleCore>;

struct Camera {
    int id = 0;
    QXSIM_DEVICE_DESC desc{};
    bool present = true;
    std::shared_ptr<_QX_CC_DEVICE_INFO_> record;                    // immutable snapshot
    std::vector<std::shared_ptr<_QX_CC_DEVICE_INFO_>> old_records;  // kept for readers
    std::map<std::string, Node> nodes;
    uint32_t chunk_selector = 24;
    std::map<uint32_t, bool> chunk_enable;  // selector -> enabled
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<uint8_t> registers;
    HandleCore* opened_by = nullptr;
    std::deque<QXSIM_FRAME_SPEC> script;
    std::atomic<uint64_t> frames_made{0};
    int upgrades = 0;
    int upgrade_progress = -1;  // -1: none running
    std::string pending_firmware;
};

// ------------------------------------------------------------------ world
class QXSIM_API World {
public:
    static World& get();

    std::mutex mu;  // cameras, nodes, files, faults
    std::vector<std::shared_ptr<Camera>> cameras;
    std::map<void*, HandlePtr> handles;
    int next_id = 1;
    uint32_t next_handle = 1;

    // Enumeration result storage: pointers into immutable records.
    // Caller of these holds mu.
    void ensureDefaultsLocked();
    bool defaults_done = false;
    std::shared_ptr<Camera> findBySerialLocked(const char* serial, size_t width);
    std::shared_ptr<Camera> findByIdLocked(int id);
    int addCameraLocked(const QXSIM_DEVICE_DESC& d);
    void rebuildRecordLocked(Camera& c);

    // Faults.
    struct Fault {
        std::string fn, key;
        uint32_t count;
        uint32_t code;
    };
    std::deque<Fault> faults;
    bool takeFault(const char* fn, const char* key, uint32_t* code);

    // Test hook of QX_CC_FileAccessRead (see QXSIM_SetFileReadHook).
    QXSIM_FILE_HOOK file_read_hook = nullptr;
    void* file_read_user = nullptr;

    // Journal (own lock).
    std::mutex jmu;
    std::deque<std::string> journal;
    void log(std::string line);
};

// Handle lookup (nullptr when unknown or destroyed).
QXSIM_API HandlePtr findHandle(void* h);
QXSIM_API std::string handleName(const HandlePtr& h);

// Node access; the caller holds World::mu. Return 0 or a QX_CC_E_* code.
QXSIM_API uint32_t nodeLookup(Camera& c, const char* name, uint32_t type, Node** out, bool write, bool grabbing);
QXSIM_API uint32_t nodeSetInt(Camera& c, const char* name, int64_t v, bool grabbing);
QXSIM_API uint32_t nodeSetEnum(Camera& c, const char* name, uint32_t v, bool grabbing);
QXSIM_API uint32_t nodeSetBool(Camera& c, const char* name, bool v, bool grabbing);
QXSIM_API uint32_t nodeSetFloat(Camera& c, const char* name, double v, bool grabbing);
QXSIM_API uint32_t nodeSetString(Camera& c, const char* name, const char* v, bool grabbing);
QXSIM_API std::string nodeText(Camera& c, const Node& n);
QXSIM_API std::string descriptionXml(Camera& c);

// Handle life and acquisition (camera_control.cpp calls these; they take the
// locks they need).
QXSIM_API uint32_t handleOpen(const HandlePtr& h);
QXSIM_API uint32_t handleClose(const HandlePtr& h);
QXSIM_API uint32_t handleStart(const HandlePtr& h);
QXSIM_API uint32_t handleStop(const HandlePtr& h);
QXSIM_API void handleDestroy(const HandlePtr& h);
QXSIM_API uint32_t handleRegisterImage(const HandlePtr& h, QX_CC_ImageCallBackEx cb, void* user);
QXSIM_API uint32_t handleRegisterException(const HandlePtr& h, QX_CC_ExceptionCallBack cb, void* user);
QXSIM_API uint32_t handleRegisterEvent(const HandlePtr& h, const char* name, QX_CC_EventCallBackEx cb, void* user);
QXSIM_API uint32_t handleGetBuffer(const HandlePtr& h, _QX_FRAME_OUT_* out, uint32_t ms);
QXSIM_API uint32_t handleFreeBuffer(const HandlePtr& h, _QX_FRAME_OUT_* out);
QXSIM_API uint32_t handleOneFrame(const HandlePtr& h, uint8_t* buf, uint32_t size, _QX_FRAME_OUT_INFO_EX_* info,
                                  uint32_t ms);
QXSIM_API uint32_t handleClearBuffers(const HandlePtr& h);
QXSIM_API void handleTrigger(const HandlePtr& h, uint32_t count);
QXSIM_API void postEvent(HandleCore* h, uint32_t exception, const std::string& name);
// The handle that has the camera open (its shared pointer), or null.
QXSIM_API HandlePtr openedHandleLocked(Camera& c);

// Rendering (sim_scene.cpp). Pure functions of the camera's description.
struct Intrinsics {
    double fx, fy, cx, cy;
};
QXSIM_API Intrinsics depthIntrinsics(const QXSIM_DEVICE_DESC& d, uint32_t width);
QXSIM_API Intrinsics colourIntrinsics(const QXSIM_DEVICE_DESC& d, uint32_t width);
QXSIM_API void renderDepth(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, uint16_t* out);
QXSIM_API void renderColourDepth(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, uint16_t* out);
QXSIM_API void renderColour(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, uint8_t* planes);
QXSIM_API void renderIr(const QXSIM_DEVICE_DESC& d, uint32_t w, uint32_t h, bool right, uint8_t* out);
QXSIM_API std::string calibrationXml(const QXSIM_DEVICE_DESC& d);

// Cached renders keyed by camera description and size.
QXSIM_API std::shared_ptr<const std::vector<uint8_t>> cachedRender(const QXSIM_DEVICE_DESC& d, int kind, uint32_t w,
                                                                   uint32_t h);

}  // namespace qxsim

#endif  // QX_SIM_WORLD_H_
