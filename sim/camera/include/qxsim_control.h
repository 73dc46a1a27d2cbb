// Control interface of the virtual cameras behind the stand-in
// "libQxCameraControl.so" (library libQxSimControl.so).
//
// Tests, examples and benchmarks use it to shape the virtual world: add and
// remove GigE and USB cameras, script frames, inject faults, raise exception
// messages, read the journal of camera-library calls and get ground truth.
// All functions are thread-safe. Without any call, the world holds a default
// population: one GigE camera (serial "QXG0000000000001") and one USB camera
// (serial "QXU0000000000001"), both with calibration and free-running frames.
//
// Scene and geometry. Every camera looks at the same static scene, given in
// the depth camera's frame (millimetres, x right, y down, z forward):
//   - a wall, plane z = 2000;
//   - a floor, plane y = 500 (in front of the wall);
//   - a sphere, centre (-250, 50, 1300), radius 250;
//   - a box, x in [100, 400], y in [-200, 100], z in [1000, 1200].
// Depth images hold z in millimetres (rounded to nearest, 0 = no surface).
// The colour camera sees the scene at P_colour = R * P_depth + t (R, t as in
// the calibration file) with a pinhole model; its intrinsics at a colour
// width W are those of the calibration file's 640-wide block scaled by W/640
// (pixel centres kept: c' = (c + 0.5) * s - 0.5). USB half images are a
// rectified left/right pair: left is the depth camera, right is shifted by
// the baseline along +x.
#ifndef QX_QXSIM_CONTROL_H_
#define QX_QXSIM_CONTROL_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QXSIM_TRANSPORT_GIGE 1u
#define QXSIM_TRANSPORT_USB 4u

// Pixel formats the virtual cameras deliver.
#define QXSIM_PIXEL_DEPTH16 0x011000B8u      // main image, u16 millimetres
#define QXSIM_PIXEL_MONO8 0x01080001u        // main image in ImageMode 1, half images
#define QXSIM_PIXEL_RGB8_PLANAR 0x02180021u  // colour chunk: R plane, G plane, B plane

// Chunk ids and header sizes.
#define QXSIM_CHUNK_COLOUR 0xA5A53D0Bu  // header 32 bytes
#define QXSIM_CHUNK_HALVES 0xA5A53D11u  // header 28 bytes
#define QXSIM_CHUNK_COLOUR_HEADER 32u
#define QXSIM_CHUNK_HALVES_HEADER 28u

// Everything that describes one virtual camera. QXSIM_DefaultDesc fills a
// complete, valid description; change fields, then QXSIM_AddCamera. Text
// fields are copied into the device record truncated to the record's width
// (a 16-character serial fills the GigE field without a terminator).
typedef struct QXSIM_DEVICE_DESC {
    uint32_t transport;  // QXSIM_TRANSPORT_GIGE or QXSIM_TRANSPORT_USB
    char serial[64];
    char model[64];
    char user_name[64];
    char manufacturer[64];
    char version[64];
    char vendor[64];                 // USB vendor name
    char family[64];                 // USB family name
    char specific_info[48];          // GigE manufacturer-specific information
    char guid[64];                   // USB device GUID
    uint8_t mac[6];                  // GigE MAC, most significant byte first
    uint32_t ip, mask, gateway;      // GigE, host order (192.168.1.10 = 0xC0A8010A)
    uint32_t host_ip;                // GigE host interface address
    uint32_t ip_config;              // GigE current IP-configuration word
    uint16_t vendor_id, product_id;  // USB
    uint32_t usb_version;            // USB, BCD (0x0300 = USB 3.0)
    uint32_t depth_width;            // 640 (height 480) or 1280 (height 960)
    uint32_t colour_width;           // colour chunk size, 4:3 (e.g. 1280 x 960)
    uint32_t colour_height;
    float frame_rate;      // free-run rate in frames per second (0.5 .. 120)
    int free_run;          // 1: frames flow while grabbing in free-run mode
    int with_calibration;  // 1: device file "RGBDSensorCali" present
    // Geometry of the calibration file (the 640 x 480 block; the 1280 x 960
    // block is the same cameras at twice the resolution).
    float depth_intrinsics[4];   // fx, fy, cx, cy
    float colour_intrinsics[4];  // fx, fy, cx, cy
    float colour_distortion[5];  // k1, k2, p1, p2, k3 (written to the file only)
    float rotation[9];           // depth to colour, row-major
    float translation[3];        // depth to colour, millimetres
    float baseline;              // USB stereo baseline in millimetres
} QXSIM_DEVICE_DESC;

// Fills *desc with the defaults of a camera of the given transport; index
// makes serial, MAC and IP unique (index 1 gives the default population's
// camera of that transport). Returns 0, or -1 for a bad argument.
int QXSIM_DefaultDesc(uint32_t transport, uint32_t index, QXSIM_DEVICE_DESC* desc);

// Empties the world: no cameras, no faults, an empty journal, no frame
// scripts. with_defaults 1 puts the default population back.
// Open handles of removed cameras stay valid but fail with 0x80000008.
void QXSIM_Reset(int with_defaults);

// Adds a camera; returns its id (> 0) or -1 for an invalid description or a
// serial that is already present.
int QXSIM_AddCamera(const QXSIM_DEVICE_DESC* desc);
// Finds a camera by serial; returns its id or -1.
int QXSIM_FindCamera(const char* serial);
// Removes a camera (unplugged): it leaves the enumeration; a handle that has
// it open receives exception 0x8001 and its calls fail with 0x80000008.
int QXSIM_RemoveCamera(int id);
// The camera's current description (IP settings and user name follow the
// configuration calls made through the camera library). 0 or -1.
int QXSIM_GetCamera(int id, QXSIM_DEVICE_DESC* desc);
// Number of cameras present.
int QXSIM_CameraCount(void);
// 1 when some handle has the camera open, 0 when not, -1 unknown id.
int QXSIM_IsOpen(int id);

// ---------------------------------------------------------------- faults
// The next `count` calls of `function` (a camera-library name such as
// "QX_CC_OpenDevice"; key: only calls with this node or file name, NULL for
// any) fail with `code` and do nothing else. QX_CC_IsDeviceAccessible answers
// "not accessible" instead. Faults of one function are used in the order
// they were injected. Returns 0 or -1.
int QXSIM_InjectFault(const char* function, const char* key, uint32_t count, uint32_t code);
void QXSIM_ClearFaults(void);

// ---------------------------------------------------------------- journal
// Every call of a camera-library function is journalled as one line:
//   name(arguments) = 0xRESULT
// e.g. QX_CC_SetEnumValue(QXG0000000000001, "ImageMode", 2) = 0x0
// (handle calls name the camera by serial, "-" when the handle is unknown).
// The journal keeps the latest 65536 lines.
void QXSIM_JournalClear(void);
int QXSIM_JournalCount(void);
// Copies line i (0 = oldest kept) into buf; returns its length, or -1.
int QXSIM_JournalLine(int index, char* buf, size_t size);
// Number of kept lines that contain `text`.
int QXSIM_JournalCountMatching(const char* text);

// ---------------------------------------------------------------- frames
// Defects a scripted frame can carry.
#define QXSIM_DEFECT_NONE 0u
#define QXSIM_DEFECT_UNKNOWN_CHUNK 1u    // an extra chunk with id 0xA5A5FFFF
#define QXSIM_DEFECT_DUPLICATE_CHUNK 2u  // the colour chunk twice (second one all 0x77 payload)
#define QXSIM_DEFECT_SHORT_CHUNK 3u      // colour chunk of 16 bytes, shorter than its header
#define QXSIM_DEFECT_SHORT_PAYLOAD 4u    // colour payload w*h*3 - 64 bytes, header unchanged
#define QXSIM_DEFECT_FRAME_LENGTH 5u     // frame length 2 bytes short of the main image
#define QXSIM_DEFECT_NO_CHUNKS 6u        // chunk count 0 although chunks are enabled
#define QXSIM_DEFECT_NULL_CHUNK_LIST 7u  // chunk count 1 with a null list pointer

typedef struct QXSIM_FRAME_SPEC {
    uint32_t frame_number;  // 0: the next number in sequence; else this one
                            // (later frames continue from it)
    uint32_t defect;        // QXSIM_DEFECT_*
    uint64_t timestamp;     // used when has_timestamp is 1
    uint32_t has_timestamp;
    uint32_t reserved;
} QXSIM_FRAME_SPEC;

// Queues specs for the camera's next frames (applied in order, one per frame,
// whatever makes the frame: free run, trigger or QXSIM_EmitFrames).
int QXSIM_ScriptFrames(int id, const QXSIM_FRAME_SPEC* specs, uint32_t count);
// Free run on or off and its rate (rate <= 0 keeps the current rate).
int QXSIM_SetFreeRun(int id, int enabled, float frames_per_second);
// Makes `count` frames now (as a hardware trigger would), whatever the
// trigger mode, if the camera is grabbing. Returns 0 or -1.
int QXSIM_EmitFrames(int id, uint32_t count);
// Frames made for the camera since it was added. A frame counts once it is
// queued for polling (or lost to a full queue) or its callback is about to run.
uint64_t QXSIM_FramesMade(int id);

// Raises an exception message at the handle that has the camera open,
// delivered on the library's event thread. 0x8001 (device offline) also
// takes the camera away, as QXSIM_RemoveCamera does. Returns 0, or -1 when
// no handle has the camera open.
int QXSIM_RaiseException(int id, uint32_t message_type);
// Raises an event ("DwsVolume", "StereoVolume", ...) at the open handle.
int QXSIM_RaiseEvent(int id, const char* event_name);

// ---------------------------------------------------------------- truth
// The depth map (u16 millimetres) that the depth camera delivers at the
// given width (640 or 1280; height 3/4 of it). out holds width*height values.
int QXSIM_RenderDepth(int id, uint32_t width, uint16_t* out);
// Ground truth of registration: the scene's depth (z in the colour camera's
// frame, millimetres, 0 = no surface) seen by a pinhole colour camera with
// the colour intrinsics of the calibration block for this depth width, at
// the depth width and height.
int QXSIM_GroundTruthColourDepth(int id, uint32_t width, uint16_t* out);
// The planar colour image (3 planes of width*height bytes) at any 4:3 size.
int QXSIM_RenderColour(int id, uint32_t width, uint32_t height, uint8_t* out);

// ---------------------------------------------------------------- device files
// Replaces (data non-null) or deletes (data null) a file on the camera.
int QXSIM_SetDeviceFile(int id, const char* name, const void* data, size_t size);
// Copies a device file into buf; returns its size (also when buf is too
// small or null, then nothing is copied), or -1 when there is no such file.
long QXSIM_GetDeviceFile(int id, const char* name, void* buf, size_t size);
// Test-only: QX_CC_FileAccessRead calls `hook` (NULL: none) with the local
// file name and `user` just before it opens that name for the download, e.g.
// to plant a link there as someone sharing the folder could. QXSIM_Reset
// removes the hook.
typedef void (*QXSIM_FILE_HOOK)(const char* local_file, void* user);
void QXSIM_SetFileReadHook(QXSIM_FILE_HOOK hook, void* user);
// The current text of a node ("" and -1 when unknown); see the camera's
// description XML for the names.
int QXSIM_GetNodeText(int id, const char* node, char* buf, size_t size);
// Upgrades made on the camera so far.
int QXSIM_UpgradeCount(int id);

#ifdef __cplusplus
}
#endif

#endif  // QX_QXSIM_CONTROL_H_
