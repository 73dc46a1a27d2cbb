// Device session over the virtual cameras: discovery and the bind table,
// the open sequence and its journal, failures that destroy the session, the
// calibration download's file name, Start/Stop, soft trigger and exception
// delivery.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <cstddef>
#include <iterator>
#include <string>
#include <set>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "session_test_util.h"

using namespace sessiontest;

namespace {

// Adds nothing to SessionTest; each test below builds its cameras with AddCamera and opens them
// through the fixture's handle_ or through a local handle.
class Session : public SessionTest {};

TEST_F(Session, DeviceListFillsAtMostCapacityAndZeroesEachRecord) {
    // Four GigE cameras with indexes 1 to 4 plus one USB camera, so that the counts below can tell
    // the transports apart.
    for (uint32_t i = 1; i <= 4; ++i) AddCamera(QXSIM_TRANSPORT_GIGE, i);
    AddCamera(QXSIM_TRANSPORT_USB, 1);
    uint32_t n = 0;
    // The first argument selects the transports: 3 counts all five cameras, and 2 counts only the
    // single USB one.
    ASSERT_EQ(QX3D_RGBD_GetDeviceNumber(3, &n), 0u);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(QX3D_RGBD_GetDeviceNumber(2, &n), 0u);
    EXPECT_EQ(n, 1u);

    _QX3D_RGBD_DEVICE_INFO_ list[3];
    // The 0xAB fill makes every byte the call writes visible. The array holds three records, but
    // the call is told it has room for two, so list[2] must still be all 0xAB afterwards.
    memset(list, 0xAB, sizeof list);
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(3, list, 2, &n), 0u);
    EXPECT_EQ(n, 2u);
    const uint8_t* third = reinterpret_cast<const uint8_t*>(&list[2]);
    for (size_t i = 0; i < sizeof list[2]; ++i) ASSERT_EQ(third[i], 0xAB) << "record beyond the capacity touched";
    EXPECT_EQ(Field(list[0].chSerialNumber, 16), "QXG0000000000001");
    EXPECT_EQ(Field(list[0].stSpecialInfo.stGigEInfo.chCurrentIp, 16), "192.168.1.10");
    // 1 is the GigE record type; the next test tells its two records apart by this same value.
    EXPECT_EQ(list[0].nDeviceType, 1u);
    // No stale bytes: the unwritten MAC tail and the reserved tail are zero.
    EXPECT_EQ(list[0].stSpecialInfo.stGigEInfo.nReserved[0], 0);
    for (uint8_t b : list[0].nReserved) EXPECT_EQ(b, 0);
}

// A zero gateway must leave the gateway text all zero rather than print an address, and a USB
// usb_version of 0x0310 must be reported as nUsbType 2.
TEST_F(Session, GigEWithoutGatewayAndUsbRecordsCarryNoStaleBytes) {
    AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC& d) { d.gateway = 0; });
    AddCamera(QXSIM_TRANSPORT_USB, 1, [](QXSIM_DEVICE_DESC& d) { d.usb_version = 0x0310; });
    _QX3D_RGBD_DEVICE_INFO_ list[2];
    memset(list, 0xAB, sizeof list);
    uint32_t n = 0;
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(3, list, 2, &n), 0u);
    ASSERT_EQ(n, 2u);
    // The list order of the two records is not relied on; each record is picked by its
    // nDeviceType.
    const auto& g = list[0].nDeviceType == 1 ? list[0] : list[1];
    const auto& u = list[0].nDeviceType == 1 ? list[1] : list[0];
    for (char c : g.stSpecialInfo.stGigEInfo.chDefaultGateWay) EXPECT_EQ(c, 0);
    EXPECT_EQ(Field(g.stSpecialInfo.stGigEInfo.chCurrentSubNetMask, 16), "255.255.255.0");
    const uint8_t mac[6] = {0x00, 0x1C, 0xA5, 0x10, 0x00, 0x01};
    EXPECT_EQ(memcmp(g.stSpecialInfo.stGigEInfo.chMacAddress, mac, 6), 0);
    EXPECT_EQ(u.stSpecialInfo.stUsbInfo.nUsbType, 2u);
    EXPECT_EQ(u.stSpecialInfo.stUsbInfo.nVendorId, 0x2BDFu);
    // From byte 208 up to byte 272 the USB record must be zero, so none of the 0xAB fill survives
    // behind the USB fields.
    const uint8_t* usbTail = reinterpret_cast<const uint8_t*>(&u) + 208;
    for (int i = 0; i < 272 - 208; ++i) EXPECT_EQ(usbTail[i], 0) << "offset " << 208 + i;
}

TEST_F(Session, BindTable) {
    // a's model is b's user name and b's model is a's user name, so a lookup that read the wrong
    // field would pick the wrong camera.
    const int a = AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC& d) {
        std::strcpy(d.model, "ModelA");
        std::strcpy(d.user_name, "NameB");
    });
    const int b = AddCamera(QXSIM_TRANSPORT_GIGE, 2, [](QXSIM_DEVICE_DESC& d) {
        std::strcpy(d.model, "NameB");
        std::strcpy(d.user_name, "ModelA");
    });
    AddCamera(QXSIM_TRANSPORT_USB, 1);

    // A record binds by its serial number, not by its place in the list.
    _QX3D_RGBD_DEVICE_INFO_ list[3];
    uint32_t n = 0;
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(3, list, 3, &n), 0u);
    _QX3D_RGBD_DEVICE_INFO_ rec{};
    // The copy of b's record is found by its serial, so it does not depend on where b sits in the
    // list.
    for (uint32_t i = 0; i < n; ++i)
        if (Field(list[i].chSerialNumber, 16) == Serial(b)) rec = list[i];
    ASSERT_EQ(Field(rec.chSerialNumber, 16), Serial(b));
    ASSERT_EQ(QXSIM_RemoveCamera(a), 0);  // b moves to the front
    // a2 is added after b has moved to the front, and b's old record must still open b rather than
    // whichever camera now holds its old place.
    const int a2 = AddCamera(QXSIM_TRANSPORT_GIGE, 3);
    std::memset(rec.chModelName, 0, sizeof rec.chModelName);  // only the serial counts
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, &rec), 0u);
    EXPECT_EQ(QXSIM_IsOpen(b), 1);
    EXPECT_EQ(QXSIM_IsOpen(a2), 0);
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    EXPECT_EQ(handle_, nullptr);

    // Each case opens through one of the lookup calls with the given text and checks which camera,
    // if any, ends up bound.
    struct Case {
        const char* what;
        uint32_t (*open)(void**, const char*);
        const char* text;
        int expectOpen;  // camera id that must be open afterwards, 0: the open fails with 0x80060004
    } cases[] = {
        {"ip text is compared as text", QX3D_RGBD_OpenDeviceByIp, "192.168.001.011", 0},
        {"ip", QX3D_RGBD_OpenDeviceByIp, "192.168.1.11", b},
        {"name matches the model", QX3D_RGBD_OpenDeviceByName, "NameB", b},
        {"user name does not count", QX3D_RGBD_OpenDeviceByName, "usb-cam-1", 0},
        {"serial", QX3D_RGBD_OpenDeviceBySerialNumber, "QXG0000000000002", b},
        {"serial prefix", QX3D_RGBD_OpenDeviceBySerialNumber, "QXG000000000000", 0},
        {"serial longer than the field", QX3D_RGBD_OpenDeviceBySerialNumber, "QXG00000000000021", 0},
    };
    for (const Case& c : cases) {
        void* h = nullptr;
        const uint32_t r = c.open(&h, c.text);
        if (c.expectOpen == 0) {
            EXPECT_EQ(r, 0x80060004u) << c.what;
        } else {
            EXPECT_EQ(r, 0u) << c.what;
            EXPECT_EQ(QXSIM_IsOpen(c.expectOpen), 1) << c.what;
            EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        }
        // Each case closes what it opened, and a refused open must leave no session behind either.
        EXPECT_TRUE(NoLiveSession()) << c.what;
    }

    // Null record: the first camera found.
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    _QX3D_RGBD_DEVICE_INFO_ info;
    ASSERT_EQ(QX3D_RGBD_GetDeviceInfo(handle_, &info), 0u);
    // a was removed, so b is now the first camera found.
    EXPECT_EQ(Field(info.chSerialNumber, 16), Serial(b));
}

TEST_F(Session, FullWidthSerialBindsBounded) {
    // A 16-character serial fills the GigE field without a terminator.
    const int id = AddCamera(QXSIM_TRANSPORT_GIGE, 7);
    ASSERT_EQ(Serial(id).size(), 16u);
    _QX3D_RGBD_DEVICE_INFO_ list[1];
    uint32_t n = 0;
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(1, list, 1, &n), 0u);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, &list[0]), 0u);
    EXPECT_EQ(QXSIM_IsOpen(id), 1);
    // With mode 1, CamIsAccessible reports 0 once this process holds the camera open.
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&list[0], 1), 0u) << "opened exclusively";
}

// The public record holds only the first 16 characters of a USB serial: a
// camera with a longer serial still opens (and is checked) through its own
// list entry, while a prefix that two cameras share names neither of them.
TEST_F(Session, UsbRecordOfALongSerialNamesItsCamera) {
    // longSerial returns a customiser that copies the given text into d.serial; snprintf cuts the
    // text to that field's size.
    const auto longSerial = [](const char* serial) {
        return [serial](QXSIM_DEVICE_DESC& d) { std::snprintf(d.serial, sizeof d.serial, "%s", serial); };
    };
    const int id = AddCamera(QXSIM_TRANSPORT_USB, 1, longSerial("QXU-LONG-SERIAL-0001"));
    _QX3D_RGBD_DEVICE_INFO_ list[2];
    uint32_t n = 0;
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(2, list, 2, &n), 0u);
    ASSERT_EQ(n, 1u);
    // The record keeps only the first 16 characters of the 20-character serial.
    ASSERT_EQ(Field(list[0].chSerialNumber, 16), "QXU-LONG-SERIAL-");
    // The result is 1 here: the camera is found from its cut serial and is not yet open.
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&list[0], 1), 1u);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, &list[0]), 0u);
    EXPECT_EQ(QXSIM_IsOpen(id), 1);
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&list[0], 1), 0u) << "opened exclusively";
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    // Only a USB record is cut: a GigE record's full field is the whole serial.
    _QX3D_RGBD_DEVICE_INFO_ gigeRecord = list[0];
    // As a GigE record, the same 16 characters would have to be a whole serial. No camera has that
    // serial yet, so both the check and the open are refused.
    gigeRecord.nDeviceType = QX3D_RGBD_DEVICE_GIGE;
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&gigeRecord, 1), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_OpenDevice(&handle_, &gigeRecord), 0x80060004u);

    // The second camera shares the first 16 characters, so the USB record now fits two cameras and
    // names neither of them.
    AddCamera(QXSIM_TRANSPORT_USB, 2, longSerial("QXU-LONG-SERIAL-0002"));
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&list[0], 1), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_OpenDevice(&handle_, &list[0]), 0x80060004u);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&handle_, "QXU-LONG-SERIAL-"), 0x80060004u)
        << "a serial given as text is matched whole";
    EXPECT_TRUE(NoLiveSession());

    // A camera whose serial is exactly the field's text is the one meant.
    const int gige = AddCamera(QXSIM_TRANSPORT_GIGE, 1, longSerial("QXU-LONG-SERIAL-"));
    // The record still says USB, yet the GigE camera whose whole serial equals the field wins over
    // the two cameras that only share the prefix.
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, &list[0]), 0u);
    EXPECT_EQ(QXSIM_IsOpen(gige), 1);
}

TEST_F(Session, OnlyTheRecordsOwnTransportLayoutIsCompared) {
    // In a USB record the GigE-layout serial field (offset 196) lies inside
    // the USB model name, from its 25th character on.
    const int usb = AddCamera(QXSIM_TRANSPORT_USB, 1, [](QXSIM_DEVICE_DESC& d) {
        // The first 24 characters pad the model so that "FAKESERIAL" starts exactly where a GigE
        // record's serial field would be.
        std::snprintf(d.model, sizeof d.model, "%s", "ABCDEFGHIJKLMNOPQRSTUVWXFAKESERIAL");
    });
    // Neither a serial lookup nor a zeroed record carrying that serial reaches the USB camera, so
    // its model bytes are never read as a serial.
    EXPECT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&handle_, "FAKESERIAL"), 0x80060004u);
    EXPECT_EQ(QXSIM_IsOpen(usb), 0);
    _QX3D_RGBD_DEVICE_INFO_ rec{};
    std::strcpy(rec.chSerialNumber, "FAKESERIAL");
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&rec, 1), 0x80060004u);
    // The full 34-character model is compared, well past its 24th character.
    ASSERT_EQ(QX3D_RGBD_OpenDeviceByName(&handle_, "ABCDEFGHIJKLMNOPQRSTUVWXFAKESERIAL"), 0u);
    EXPECT_EQ(QXSIM_IsOpen(usb), 1);
}

TEST_F(Session, NoCameraMeansNoOpen) {
    // With no camera at all, the null-record open has nothing to pick. It fails with the same code
    // as a refused lookup and leaves handle_ null.
    EXPECT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0x80060004u);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_TRUE(NoLiveSession());
}

TEST_F(Session, OpenWritesTheFixedNodesInOrderAndDownloadsTheCalibration) {
    // These are the five node writes every open makes, in this order, before the calibration
    // download.
    const std::vector<std::string> common = {
        "QX_CC_SetEnumValue(QXG0000000000001, \"CameraWorkingMode\", 4) = 0",
        "QX_CC_SetEnumValue(QXG0000000000001, \"ImageMode\", 2) = 0",
        "QX_CC_SetBoolValue(QXG0000000000001, \"ChunkModeActive\", 1) = 0",
        "QX_CC_SetEnumValue(QXG0000000000001, \"ChunkSelector\", 24) = 0",
        "QX_CC_SetBoolValue(QXG0000000000001, \"ChunkEnable\", 1) = 0",
    };
    // Only lines of these four calls are compared, so other camera calls made during the open do
    // not count.
    const std::vector<std::string> calls = {"QX_CC_SetEnumValue", "QX_CC_SetBoolValue", "QX_CC_SetImageNodeNum",
                                            "QX_CC_FileAccessRead"};
    AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    const int usb = AddCamera(QXSIM_TRANSPORT_USB, 1);

    ASSERT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&handle_, "QXG0000000000001"), 0u);
    auto lines = JournalCalls(calls);
    // The expected lines are five writes and one FileAccessRead. No SetImageNodeNum line appears,
    // because without the ini no buffer count is set, as BufferNodeFromTheIni shows.
    ASSERT_EQ(lines.size(), common.size() + 1);
    for (size_t i = 0; i < common.size(); ++i) EXPECT_EQ(lines[i], common[i]);
    // Downloaded beside the final name, then renamed over it.
    EXPECT_NE(lines.back().find("\"RGBDSensorCali\", \"RGBDSensorCali_QXG0000000000001.xml."), std::string::npos)
        << lines.back();
    EXPECT_TRUE(FileExists("RGBDSensorCali_QXG0000000000001.xml"));
    // Opening also leaves the log folder in the current folder.
    EXPECT_TRUE(FileExists("Qx3dRgbdLog"));

    // USB: the two extra writes after the common ones.
    QXSIM_JournalClear();
    void* h = nullptr;
    ASSERT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&h, "QXU0000000000001"), 0u);
    EXPECT_EQ(QXSIM_IsOpen(usb), 1);
    lines = JournalCalls({"QX_CC_SetEnumValue", "QX_CC_SetBoolValue"});
    // There are seven writes: the five common ones, whose text is not checked again here, followed
    // by ChunkSelector 19 and ChunkEnable for USB.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "QX_CC_SetEnumValue(QXU0000000000001, \"ChunkSelector\", 19) = 0");
    EXPECT_EQ(lines[6], "QX_CC_SetBoolValue(QXU0000000000001, \"ChunkEnable\", 1) = 0");
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
}

TEST_F(Session, BufferNodeFromTheIni) {
    AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    // Without the ini no buffer count is set.
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    EXPECT_TRUE(JournalCalls({"QX_CC_SetImageNodeNum"}).empty());
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);

    struct Case {
        const char* ini;
        const char* expect;
    } cases[] = {
        {"[CameraConfig]\nBufferNode=0\n", "QX_CC_SetImageNodeNum(QXG0000000000001, 1) = 0"},
        {"[CameraConfig]\nBufferNode=5\n", "QX_CC_SetImageNodeNum(QXG0000000000001, 5) = 0"},
        {"[CameraConfig]\n", "QX_CC_SetImageNodeNum(QXG0000000000001, 1) = 0"},
    };
    // BufferNode=0 and a missing key both give one buffer, while 5 is passed on unchanged.
    for (const Case& c : cases) {
        // The ini is rewritten before each open and its new value shows in the journal, so it is
        // read again on every open.
        WriteFile("Qx3dRgbdCfg.ini", c.ini);
        QXSIM_JournalClear();
        ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
        const auto lines = JournalCalls({"QX_CC_SetImageNodeNum"});
        ASSERT_EQ(lines.size(), 1u) << c.ini;
        EXPECT_EQ(lines[0], c.expect);
        ASSERT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    }
}

TEST_F(Session, FailingOpenStepsCloseTheDeviceAndDestroyTheSession) {
    const int id = AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    // This is the handle factory's mutex node count before any failed open.
    const uint32_t nodesBefore = CMyHandleFactory::CreateFactory()->GetMutexNodeCount();
    struct Case {
        const char* function;
        const char* key;
        uint32_t code;
        uint32_t expect;
        const char* mustNotFollow;  // a call that must not happen after the fault
    } cases[] = {
        {"QX_CC_SetEnumValue", "ImageMode", 0x80000102u, 0x8006000Fu, "ChunkModeActive"},
        {"QX_CC_SetBoolValue", "ChunkEnable", 0x80000106u, 0x80060007u, "QX_CC_FileAccessRead"},
        {"QX_CC_OpenDevice", nullptr, 0x80000203u, 0x8006000Eu, "CameraWorkingMode"},
        {"QX_CC_GetDeviceInfo", nullptr, 0x80000008u, 0x80060006u, "QX_CC_FileAccessRead"},
        {"QX_CC_FileAccessRead", "RGBDSensorCali", 0x80000007u, 0x80060006u, nullptr},
    };
    // In each case the named call fails once with the given code, and the open returns the mapped
    // code, leaves the camera closed and calls DestroyHandle once. mustNotFollow shows where the
    // open stopped: for example, a failing QX_CC_OpenDevice comes before any CameraWorkingMode
    // write. Different camera codes from GetDeviceInfo and from FileAccessRead both map to
    // 0x80060006.
    for (const Case& c : cases) {
        QXSIM_JournalClear();
        ASSERT_EQ(QXSIM_InjectFault(c.function, c.key, 1, c.code), 0);
        void* h = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(QX3D_RGBD_OpenDevice(&h, nullptr), c.expect) << c.function;
        EXPECT_EQ(QXSIM_IsOpen(id), 0) << c.function;
        EXPECT_TRUE(NoLiveSession()) << c.function;
        if (c.mustNotFollow != nullptr) {
            EXPECT_EQ(QXSIM_JournalCountMatching(c.mustNotFollow), 0) << c.function;
        }
        EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_DestroyHandle"), 1) << c.function;
        QXSIM_ClearFaults();
    }
    // Afterwards the camera opens normally, on the recycled mutex.
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    // Five failed opens and one successful open leave the count at max(before, 1): a count of 0
    // before gives 1, and 3 before stays 3. So the mutex of a failed open is reused rather than
    // added.
    EXPECT_EQ(CMyHandleFactory::GetFactory()->GetMutexNodeCount(), std::max(nodesBefore, 1u));
}

TEST_F(Session, CameraWithoutCalibrationCannotBeOpened) {
    const int id = AddCamera(QXSIM_TRANSPORT_GIGE, 1, [](QXSIM_DEVICE_DESC& d) { d.with_calibration = 0; });
    const uint32_t r = QX3D_RGBD_OpenDevice(&handle_, nullptr);
    // Only a nonzero code is required; which code is not fixed here.
    EXPECT_NE(r, 0u);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(QXSIM_IsOpen(id), 0);
    EXPECT_TRUE(NoLiveSession());
}

// A name whose serial had characters replaced ends in '~' and eight hex
// digits of a hash of the serial: name is `stem` + "~" + 8 hex + ".xml".
bool IsChangedName(const std::string& name, const std::string& stem) {
    // The name is the stem, '~', eight hex digits and ".xml", so it has 13 more characters than
    // the stem. For the 18-character stem "RGBDSensorCali_a_b", that gives a 31-character name.
    if (name.size() != stem.size() + 13 || name.compare(0, stem.size(), stem) != 0) return false;
    if (name[stem.size()] != '~' || name.compare(stem.size() + 9, 4, ".xml") != 0) return false;
    // Only lowercase hex digits are accepted between '~' and ".xml".
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 1,
                       name.begin() + static_cast<std::ptrdiff_t>(stem.size()) + 9,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The calibration download of the camera of serial s in the current folder:
// "RGBDSensorCali_<stem>.xml", or with a hash after the stem where the serial
// had characters replaced.
std::string CalibFileOnDisk(const std::string& stem, bool changed) {
    // An unchanged serial must give exactly the plain name. A changed one is searched for in the
    // folder, since its hash is not computed here, and the first matching entry in directory order
    // is returned.
    if (!changed) return FileExists("RGBDSensorCali_" + stem + ".xml") ? "RGBDSensorCali_" + stem + ".xml" : "";
    for (const auto& e : std::filesystem::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (IsChangedName(name, "RGBDSensorCali_" + stem)) return name;
    }
    return "";
}

TEST_F(Session, CalibrationFileNameFromTheSerialIsSanitised) {
    struct Case {
        const char* serial;
        const char* stem;
        bool changed;
    } cases[] = {
        {"AB-12_x.y", "AB-12_x.y", false},
        {"../../etc/pwn", ".._.._etc_pwn", true},
        {"a b*c?\\d", "a_b_c__d", true},
        {"..", "__", true},
        {".", "_", true},
    };
    // Each case's camera gets its own index.
    uint32_t index = 1;
    for (const Case& c : cases) {
        const int id = AddCamera(QXSIM_TRANSPORT_GIGE, index++, [&](QXSIM_DEVICE_DESC& d) {
            std::snprintf(d.serial, sizeof d.serial, "%s", c.serial);
        });
        void* h = nullptr;
        // The lookup uses the raw serial; only the file name is altered.
        ASSERT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&h, c.serial), 0u) << c.serial;
        EXPECT_NE(CalibFileOnDisk(c.stem, c.changed), "") << c.serial;
        EXPECT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);
        QXSIM_RemoveCamera(id);
    }
    // The path-like serial must not have written a file two folders up.
    EXPECT_FALSE(FileExists("../../etc/pwn.xml"));
}

TEST(SessionCalibName, BoundedAndSanitised) {
    const struct {
        const char* field;
        size_t width;
        const char* stem;
        bool changed;
    } cases[] = {
        {"QXG0000000000001", 16, "RGBDSensorCali_QXG0000000000001", false},
        {"QXG0000000000001EXTRA", 16, "RGBDSensorCali_QXG0000000000001", false},  // no NUL within the width
        {"a/b", 16, "RGBDSensorCali_a_b", true},
        {"a_b", 16, "RGBDSensorCali_a_b", false},
        {"a b", 16, "RGBDSensorCali_a_b", true},
        {"..", 16, "RGBDSensorCali___", true},
        {"...", 16, "RGBDSensorCali_...", false},
        {"\xC9\xE8", 16, "RGBDSensorCali___", true},
        {"", 16, "RGBDSensorCali_", false},
    };
    // "a/b" and "a b" share the stem of "a_b" but carry a hash, so all three names differ. ".." is
    // changed while "..." is not, each of the two escaped bytes becomes '_', and an empty field
    // gives "RGBDSensorCali_.xml".
    std::set<std::string> names;
    for (const auto& c : cases) {
        char out[128];
        // out has 128 bytes: room for the 15-character prefix, up to 16 field characters and the
        // 13-character hash tail.
        CManager::MakeCalibFileName(c.field, c.width, out, sizeof out);
        if (c.changed) {
            EXPECT_TRUE(IsChangedName(out, c.stem)) << c.field << " gave " << out;
        } else {
            EXPECT_EQ(std::string(out), std::string(c.stem) + ".xml") << c.field;
        }
        names.insert(out);
    }
    // Distinct serials give distinct names ("QXG...EXTRA" is cut to the first).
    EXPECT_EQ(names.size(), std::size(cases) - 1);
}

TEST_F(Session, StartStopStateTable) {
    AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    // Stop before any Start and a second Start in a row both return 0x80060003.
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0x80060003u);
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0u);
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0x80060003u);
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0u);
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0x80060003u);
    // A failing StartGrabbing leaves the session stopped.
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_StartGrabbing", nullptr, 1, 0x80000008u), 0);
    // The camera's failure is returned as 0x80060007 and the session stays stopped, so the
    // following Stop is refused.
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0x80060007u);
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0x80060003u);
    // A failing StopGrabbing returns its code and leaves the session
    // grabbing: Stop can be tried again, and then Start works.
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0u);
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_StopGrabbing", nullptr, 1, 0x80000008u), 0);
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0x80060007u);
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0x80060003u) << "still grabbing";
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0u);
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0x80060003u);
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0u);
    // A close always works, even when every stop fails.
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_StopGrabbing", nullptr, 5, 0x80000008u), 0);
    EXPECT_EQ(QX3D_RGBD_Stop(handle_), 0x80060007u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(QXSIM_IsOpen(QXSIM_FindCamera("QXG0000000000001")), 0);
    // This clears any of the queued failures the close left unused.
    QXSIM_ClearFaults();
    // Close while grabbing stops the camera.
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    EXPECT_EQ(QX3D_RGBD_Start(handle_), 0u);
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    EXPECT_EQ(QXSIM_IsOpen(QXSIM_FindCamera("QXG0000000000001")), 0);
    // The first close nulled handle_, so a second close gets 0x80060000, the same code as the
    // unknown pointer below.
    EXPECT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0x80060000u);
    EXPECT_EQ(QX3D_RGBD_Start(reinterpret_cast<void*>(0x1234)), 0x80060000u);
}

TEST_F(Session, SoftTriggerSwitchesOnceAfterEachStart) {
    AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    const std::vector<std::string> calls = {"QX_CC_SetEnumValue", "QX_CC_SetCommandValue"};
    const std::vector<std::string> withSwitch = {
        "QX_CC_SetEnumValue(QXG0000000000001, \"TriggerMode\", 1) = 0",
        "QX_CC_SetEnumValue(QXG0000000000001, \"TriggerSource\", 7) = 0",
        "QX_CC_SetCommandValue(QXG0000000000001, \"TriggerSoftware\") = 0",
    };
    // An Execute of TriggerSoftware is expected to send only the command.
    const std::vector<std::string> direct = {withSwitch[2]};

    ASSERT_EQ(QX3D_RGBD_Start(handle_), 0u);
    QXSIM_JournalClear();
    // The first soft trigger after Start sets mode 1 and source 7 before sending the command.
    ASSERT_EQ(QX3D_RGBD_SoftTrigger(handle_), 0u);
    EXPECT_EQ(JournalCalls(calls), withSwitch);
    QXSIM_JournalClear();
    // Once switched, a direct Execute sends the command alone, without any trigger writes.
    ASSERT_EQ(QX3D_RGBD_Execute(handle_, "TriggerSoftware"), 0u);
    EXPECT_EQ(JournalCalls(calls), direct);

    // Stop followed by Start makes the next soft trigger switch again.
    ASSERT_EQ(QX3D_RGBD_Stop(handle_), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(handle_), 0u);
    QXSIM_JournalClear();
    ASSERT_EQ(QX3D_RGBD_SoftTrigger(handle_), 0u);
    EXPECT_EQ(JournalCalls(calls), withSwitch);
}

TEST_F(Session, SoftTriggerWhoseSwitchFailsReturnsTheFailure) {
    AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    ASSERT_EQ(QX3D_RGBD_Start(handle_), 0u);
    // A failing TriggerMode or TriggerSource write returns 0x80060007, and no command is sent.
    for (const char* key : {"TriggerMode", "TriggerSource"}) {
        QXSIM_JournalClear();
        ASSERT_EQ(QXSIM_InjectFault("QX_CC_SetEnumValue", key, 1, 0x80000106u), 0);
        EXPECT_EQ(QX3D_RGBD_SoftTrigger(handle_), 0x80060007u) << key;
        EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_SetCommandValue"), 0) << key;
    }
    // Not switched yet: the next trigger tries again and succeeds.
    QXSIM_JournalClear();
    EXPECT_EQ(QX3D_RGBD_SoftTrigger(handle_), 0u);
    // The mode write happens once, so the retry redoes the switch from its first step.
    EXPECT_EQ(QXSIM_JournalCountMatching("\"TriggerMode\", 1"), 1);
    EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_SetCommandValue"), 1);
}

// Collects callback calls. The mutex guards both vectors, because the callback may run on another
// thread while the test reads them.
struct ExceptionLog {
    std::mutex m;
    // The id and description of each delivered exception.
    std::vector<std::pair<uint32_t, std::string>> got;
    // The user pointer of each call, to check that it is the one given at registration.
    std::vector<void*> users;
};

void RecordException(_QX3D_RGBD_EXCEPTION_INFO_* info, void* user) {
    auto* log = static_cast<ExceptionLog*>(user);
    std::lock_guard<std::mutex> lk(log->m);
    log->got.emplace_back(info->nExceptionId, std::string(info->chExceptionDes));
    log->users.push_back(user);
}

TEST_F(Session, OnlyDeviceOfflineReachesTheExceptionCallback) {
    // 0x8001 also takes the virtual camera away, so each case has its own.
    const int first = AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    ExceptionLog log;
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    // Cancelled: nothing arrives.
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, RecordException, &log), 0u);
    // Registering a null callback cancels the earlier registration.
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, nullptr, nullptr), 0u);
    ASSERT_EQ(QXSIM_RaiseException(first, 0x8001), 0);
    // Nothing is expected, so there is no condition to wait for; a fixed pause gives a late call
    // time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lk(log.m);
        EXPECT_TRUE(log.got.empty());
    }
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);

    const int second = AddCamera(QXSIM_TRANSPORT_GIGE, 2);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, nullptr), 0u);
    ASSERT_EQ(QX3D_RGBD_RegisterExceptionCallBack(handle_, RecordException, &log), 0u);
    // Of the three raised codes, only the last is expected to reach the callback.
    ASSERT_EQ(QXSIM_RaiseException(second, 0x8002), 0);
    ASSERT_EQ(QXSIM_RaiseException(second, 0x0001), 0);
    ASSERT_EQ(QXSIM_RaiseException(second, 0x8001), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lk(log.m);
        return !log.got.empty();
    }));
    // A further pause after the first delivery lets any other message arrive before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lk(log.m);
    ASSERT_EQ(log.got.size(), 1u);  // messages arrive in order on one thread
    // 0x8001 is delivered as id 1, with the fixed description below.
    EXPECT_EQ(log.got[0].first, 1u);
    EXPECT_EQ(log.got[0].second, "\xC9\xE8\xB1\xB8\xB5\xF4\xCF\xDF");
    EXPECT_EQ(log.users[0], &log);
}

TEST_F(Session, DeviceInfoOfTheOpenCameraMatchesItsListEntry) {
    AddCamera(QXSIM_TRANSPORT_USB, 2);
    _QX3D_RGBD_DEVICE_INFO_ entry;
    uint32_t n = 0;
    // Transport 2 lists the single USB camera.
    ASSERT_EQ(QX3D_RGBD_GetDeviceList(2, &entry, 1, &n), 0u);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, &entry), 0u);
    _QX3D_RGBD_DEVICE_INFO_ info;
    // The 0x5A fill makes the comparison fail on any byte that GetDeviceInfo leaves unwritten.
    memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(QX3D_RGBD_GetDeviceInfo(handle_, &info), 0u);
    EXPECT_EQ(memcmp(&info, &entry, sizeof info), 0);
}

TEST_F(Session, CamIsAccessible) {
    AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    _QX3D_RGBD_DEVICE_INFO_ rec{};
    std::strcpy(rec.chSerialNumber, "QXG0000000000001");
    // The results are 1 before the open, 0 once this process holds the camera, 0x80060004 for a
    // serial no camera has, and 0x80060000 for a null record.
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&rec, 1), 1u);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&handle_, &rec), 0u);
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&rec, 1), 0u);
    std::strcpy(rec.chSerialNumber, "nope");
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&rec, 1), 0x80060004u);
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(nullptr, 1), 0x80060000u);
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&handle_), 0u);
    // After QXSIM_Reset, the serial that opened before is no longer found.
    QXSIM_Reset(0);
    EXPECT_EQ(QX3D_RGBD_CamIsAccessible(&rec, 1), 0x80060004u);
}

}  // namespace

namespace {

// Reads the first log file whole and in binary mode, so its "\r\n" line ends survive; a missing
// file gives an empty string.
std::string ReadLog() {
    std::ifstream in("Qx3dRgbdLog/Qx3dRgbd_00.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(Session, LogLinesOfSetUpOpenAndRefusedBind) {
    AddCamera(QXSIM_TRANSPORT_GIGE, 1);
    // With this LogSize of 2000, the log is expected to record DebugMode[1] and nLogSize[1000].
    WriteFile("Qx3dRgbdCfg.ini", "[LogConfig]\nLogSize=2000\n[Debug]\nDebugMode=1\n");
    void* h = nullptr;
    // A serial no camera has fails the bind and writes the CompareBindParm and BindDevBySomeWay
    // lines checked below.
    EXPECT_EQ(QX3D_RGBD_OpenDeviceBySerialNumber(&h, "nope"), 0x80060004u);
    ASSERT_EQ(QX3D_RGBD_OpenDevice(&h, nullptr), 0u);
    ASSERT_EQ(QX3D_RGBD_CloseDevice(&h), 0u);  // the last session: the log is flushed and closed
    const std::string log = ReadLog();
    // Each line may sit anywhere in the log; their order is not checked.
    for (const char* line : {
             "---------------------Start call Qx3dRgbd.dll start--------------------\r\n",
             "Config (Qx3dRgbdCfg.ini) exist .\r\n",
             "DebugMode[1], nLogSize[1000].\r\n",
             "Success open Min dump.\r\n",
             "[CompareBindParm] the input nDeviceNum (nope) not match enum nDeviceNum (QXG0000000000001/) .\r\n",
             "[CompareBindParm] param bFind[0]  nFindNum[0] .\r\n",
             "[BindDevBySomeWay] No find the chParm[nope]  devices \r\n",
             "[BindDevBySomeWay] bind fail.\r\n",
             "[BindDevice] param DeviceInfo is null.\r\n",
             "m_nDeviceType:00000001.\r\n",
             "[ConnectDevice] end success.\r\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

}  // namespace
