// The camera adapter over the stand-in camera-control library: translation
// tables, discovery, exclusive open, nodes, files, network settings, faults
// and exception messages.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_test_util.h"

using namespace qxtest;

namespace {

// Serials of the two cameras present after QXSIM_Reset(1). The GigE serial is exactly 16
// characters, so it fills the GigE serial field with no terminator.
const char* kGigE = "QXG0000000000001";
const char* kUsb = "QXU0000000000001";

// Fixture for tests that need a live population. Each test starts from the same two cameras, so
// removals, added cameras and IP changes made by one test do not reach the next.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset runs before the lookups, so the ids belong to the fresh population; both serials
        // must resolve to positive ids or the test stops here.
        QXSIM_Reset(1);
        gige_ = QXSIM_FindCamera(kGigE);
        usb_ = QXSIM_FindCamera(kUsb);
        ASSERT_GT(gige_, 0);
        ASSERT_GT(usb_, 0);
    }
    // Binds and opens the camera with this serial.
    void open(CCameraModule& cam, const char* serial) {
        // A failed ASSERT here returns only from this helper. The calling test goes on unless it
        // checks for a fatal failure itself.
        _QX_CC_DEVICE_INFO_ rec;
        ASSERT_TRUE(findRecord(serial, &rec));
        ASSERT_EQ(cam.CreateHandle(&rec), 0u);
        ASSERT_EQ(cam.Init(), 0u);
    }
    qxtest::ScopedTempDir dir_;
    // Simulator ids of the two default cameras. Tests pass them to the QXSIM_ inspection and fault
    // calls.
    int gige_ = 0, usb_ = 0;
};

// Each listed raw code maps to one 0x8006xxxx code, and several raw codes share a target
// (0x80000004, 0x80000100, 0x80000101 and 0x80000104 all give 0x80060004). Anything unlisted gives
// 0x800600FF. That includes an already translated code such as 0x80060004, so translating twice
// loses the code.
TEST(AdapterTables, ErrCodeTransMapsEveryListedCodeAndUnknownToFF) {
    const struct {
        uint32_t in, out;
    } cases[] = {
        {0, 0},
        {0x80000000u, 0x80060000u},
        {0x80000001u, 0x80060001u},
        {0x80000002u, 0x80060002u},
        {0x80000003u, 0x80060003u},
        {0x80000004u, 0x80060004u},
        {0x80000006u, 0x80060005u},
        {0x80000007u, 0x80060006u},
        {0x80000008u, 0x80060007u},
        {0x80000009u, 0x80060008u},
        {0x8000000Au, 0x80060009u},
        {0x8000000Bu, 0x8006000Au},
        {0x8000000Cu, 0x8006000Bu},
        {0x80000100u, 0x80060004u},
        {0x80000101u, 0x80060004u},
        {0x80000104u, 0x80060004u},
        {0x80000102u, 0x8006000Fu},
        {0x80000106u, 0x80060007u},
        {0x80000203u, 0x8006000Eu},
        // not in the table
        {0x80000005u, 0x800600FFu},
        {0x800000FFu, 0x800600FFu},
        {0x80000103u, 0x800600FFu},
        {0x80000105u, 0x800600FFu},
        {0x80000107u, 0x800600FFu},
        {0x80060004u, 0x800600FFu},
        {1u, 0x800600FFu},
        {0xFFFFFFFFu, 0x800600FFu},
    };
    // The input is streamed in hex so a failing case names its raw code.
    for (const auto& c : cases) EXPECT_EQ(CCameraModule::ErrCodeTrans(c.in), c.out) << std::hex << c.in;
}

TEST(AdapterTables, GetIPValCombinesDottedParts) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"192.168.1.10", 0xC0A8010Au},    {"1.2.3.4", 0x01020304u},   {"0.0.0.0", 0u}, {"255.255.255.255", 0xFFFFFFFFu},
        {"010.002.003.004", 0x0A020304u}, {"1.256.3.4", 0x01000304u},  // a part of 256 or more adds nothing
        {"1.2.3.999", 0x01020300u},       {"1.2.3", 0x01020300u},
    };
    for (const auto& c : cases) {
        // The zero-filled 16-byte field keeps every case terminated inside the width that is
        // passed in.
        char field[16] = {0};
        std::memcpy(field, c.text, std::strlen(c.text));
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(CCameraModule::GetIPVal(&v, field, 16), 0u) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    uint32_t v = 0;
    // A null text is refused with 0x80060004.
    EXPECT_EQ(CCameraModule::GetIPVal(&v, nullptr, 16), 0x80060004u);
}

TEST(AdapterTables, GetIPValReadsAtMostTheFieldWidth) {
    // A 16-byte field without terminator followed by digits that must not be read.
    struct {
        char field[16];
        char after[8];
    } s;
    // All 16 bytes are characters, so no terminator lies inside the width. The bytes after the
    // field hold more digits that would change the value if they were read.
    std::memcpy(s.field, "10.20.30.4000000", 16);
    std::memcpy(s.after, "9999999", 8);
    uint32_t v = 0x12345678;
    // No terminator within the 16 bytes: not an address, and *pnOut untouched.
    ASSERT_EQ(CCameraModule::GetIPVal(&v, s.field, 16), 0x80060004u);
    EXPECT_EQ(v, 0x12345678u);
    std::memcpy(s.field, "10.20.30.4\0\0\0\0\0\0", 16);
    ASSERT_EQ(CCameraModule::GetIPVal(&v, s.field, 16), 0u);
    EXPECT_EQ(v, 0x0A141E04u);
}

TEST_F(Adapter, DefaultPopulationHasAGigEAndAUsbCamera) {
    // r starts non-zero, so a passing check shows that enumerate wrote its result.
    uint32_t r = 1;
    auto recs = enumerate(&r);
    ASSERT_EQ(r, 0u);
    ASSERT_EQ(recs.size(), 2u);
    const _QX_CC_DEVICE_INFO_& g = recs[0];
    const _QX_CC_DEVICE_INFO_& u = recs[1];
    // The record's transport types are 1 for GigE and 4 for USB. The same value 4 is used below as
    // the Enum mask.
    EXPECT_EQ(g.nTLayerType, 1u);
    EXPECT_EQ(u.nTLayerType, 4u);
    // The 16-character serial fills the GigE field without a terminator.
    EXPECT_EQ(std::string(g.SpecialInfo.stGigEInfo.chSerialNumber, 16), kGigE);
    EXPECT_EQ(g.SpecialInfo.stGigEInfo.nCurrentIp, 0xC0A8010Au);
    EXPECT_EQ(g.SpecialInfo.stGigEInfo.nCurrentSubNetMask, 0xFFFFFF00u);
    EXPECT_EQ(g.SpecialInfo.stGigEInfo.nDefultGateWay, 0xC0A80101u);
    EXPECT_EQ(g.nMacAddrHigh, 0x001Cu);
    EXPECT_EQ(g.nMacAddrLow, 0xA5100001u);
    // The USB serial field is terminated, so a plain string compare works.
    EXPECT_STREQ(u.SpecialInfo.stUsbInfo.chSerialNumber, kUsb);
    EXPECT_EQ(u.SpecialInfo.stUsbInfo.nbcdUSB, 0x0300u);
    EXPECT_EQ(u.SpecialInfo.stUsbInfo.idVendor, 0x2BDFu);
    // Masks select transports.
    _QX_CC_DEVICE_INFO_LIST_ list;
    std::memset(&list, 0, sizeof list);
    // Mask 4 returns only the USB record, so the GigE camera is left out of the list.
    ASSERT_EQ(CCameraModule::Enum(4, &list), 0u);
    ASSERT_EQ(list.nDeviceNum, 1u);
    EXPECT_EQ(list.pDeviceInfo[0]->nTLayerType, 4u);
}

TEST_F(Adapter, AddedCameraRecordCarriesEveryField) {
    QXSIM_DEVICE_DESC d;
    ASSERT_EQ(QXSIM_DefaultDesc(QXSIM_TRANSPORT_USB, 7, &d), 0);
    // The text is cut to fit d.serial. findRecord below then uses whatever was stored, so the test
    // does not depend on the field's size.
    std::snprintf(d.serial, sizeof d.serial, "USB-SERIAL-WITH-MORE-THAN-16-CHARS");
    std::snprintf(d.user_name, sizeof d.user_name, "bench-left");
    d.vendor_id = 0x1234;
    d.product_id = 0x5678;
    d.usb_version = 0x0210;
    // A positive return is the new camera's id. A second add with the same serial gets -1.
    ASSERT_GT(QXSIM_AddCamera(&d), 0);
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(d.serial, &rec));
    EXPECT_STREQ(rec.SpecialInfo.stUsbInfo.chUserDefinedName, "bench-left");
    EXPECT_EQ(rec.SpecialInfo.stUsbInfo.idVendor, 0x1234);
    EXPECT_EQ(rec.SpecialInfo.stUsbInfo.idProduct, 0x5678);
    EXPECT_EQ(rec.SpecialInfo.stUsbInfo.nbcdUSB, 0x0210u);
    EXPECT_EQ(QXSIM_AddCamera(&d), -1) << "a serial is unique";
}

TEST_F(Adapter, OpenIsExclusiveAndAccessCheckFollowsIt) {
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kGigE, &rec));
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 1u);
    CCameraModule a, b;
    // Binding a handle is not exclusive: both modules bind the same record. Only Init contends for
    // the device.
    ASSERT_EQ(a.CreateHandle(&rec), 0u);
    EXPECT_EQ(a.IsExtendedSupported(), 1u);
    ASSERT_EQ(b.CreateHandle(&rec), 0u);
    ASSERT_EQ(a.Init(), 0u);
    // b's open fails with 0x8006000E, which ErrCodeTrans gives for raw 0x80000203. While a holds
    // the device, the accessibility check also reports 0.
    EXPECT_EQ(b.Init(), 0x8006000Eu);
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 0u);
    EXPECT_EQ(QXSIM_IsOpen(gige_), 1);
    // DeInit closes the device and drops a's handle. That lets b open it, while a's next Init
    // fails with 0x80060000, the translation of 0x80000000.
    EXPECT_EQ(a.DeInit(), 0u);
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 1u);
    EXPECT_EQ(b.Init(), 0u);
    EXPECT_EQ(a.Init(), 0x80060000u) << "a has no handle after DeInit";
}

TEST_F(Adapter, OpenSequenceNodesAndTypedValues) {
    CCameraModule cam;
    open(cam, kUsb);
    // The same writes, in the same order, that the frame tests' open helper makes after Init.
    struct W {
        const char* key;
        uint32_t type;
        uint32_t value;
    } seq[] = {
        {"CameraWorkingMode", 4, 4}, {"ImageMode", 4, 2},      {"ChunkModeActive", 1, 1}, {"ChunkSelector", 4, 24},
        {"ChunkEnable", 1, 1},       {"ChunkSelector", 4, 19}, {"ChunkEnable", 1, 1},
    };
    // Bool and enum writes both fill stEnumValue.nCurValue. The type tag tells SetValue which
    // library call to make.
    for (const W& w : seq) {
        _QX3D_RGBD_PARAM_ p;
        std::memset(&p, 0, sizeof p);
        p.enParamType = w.type;
        p.ParamInfo.stEnumValue.nCurValue = w.value;
        EXPECT_EQ(cam.SetValue(w.key, &p), 0u) << w.key;
    }
    char text[64];
    // The simulator keeps node values as decimal text.
    QXSIM_GetNodeText(usb_, "CameraWorkingMode", text, sizeof text);
    EXPECT_STREQ(text, "4");
    // The journal holds each library call with its arguments and raw result. The second
    // ChunkSelector write (19) must appear exactly once.
    EXPECT_EQ(QXSIM_JournalCountMatching("QX_CC_SetEnumValue(QXU0000000000001, \"ChunkSelector\", 19) = 0"), 1);

    // Each mapped interface type, its access mode and a wrong-type write.
    const struct {
        const char* name;
        uint32_t type;
        uint32_t access;
    } nodes[] = {
        {"Width", 2, 4},
        {"ChunkEnable", 3, 4},
        {"ExposureTime", 5, 4},
        {"DeviceUserID", 6, 4},
        {"TriggerMode", 9, 4},
        {"TriggerSoftware", 4, 2},
        {"DeviceTemperature", 5, 3},
        {"DeviceRegisterBlock", 7, 3},
        {"GevSCPSPacketSize", 2, 1},  // GigE-only node on USB
    };
    // Both queries must succeed even for a node the camera does not use. GevSCPSPacketSize on USB
    // still reports a type, only with access 1.
    for (const auto& n : nodes) {
        uint32_t t = 0, a = 0;
        EXPECT_EQ(cam.GetCamParamsType(n.name, &t), 0u) << n.name;
        EXPECT_EQ(t, n.type) << n.name;
        EXPECT_EQ(cam.XML_GetNodeAccessMode(n.name, &a), 0u) << n.name;
        EXPECT_EQ(a, n.access) << n.name;
    }
    uint32_t t;
    // Every rejected write below comes back translated. An unknown node and a wrong-type write
    // share 0x80060004, and out-of-range values and missing enum entries share 0x8006000F.
    EXPECT_EQ(cam.GetCamParamsType("NoSuchNode", &t), 0x80060004u);
    EXPECT_EQ(cam.SetFloatValue("Width", 640.0f), 0x80060004u) << "wrong type";
    EXPECT_EQ(cam.SetFloatValue("DeviceTemperature", 20.0f), 0x80060007u) << "read-only";
    EXPECT_EQ(cam.SetFloatValue("ExposureTime", 1.0f), 0x8006000Fu) << "below the minimum";
    EXPECT_EQ(cam.SetEnumValue("TriggerMode", 5), 0x8006000Fu) << "no such entry";

    // 64-bit integers go through the extended calls.
    const int64_t big = (INT64_C(1) << 36) + 5;
    EXPECT_EQ(cam.SetIntValue("UserDefinedValue", -big), 0u);
    _QX3D_RGBD_PARAM_ p;
    std::memset(&p, 0, sizeof p);
    p.enParamType = 2;
    ASSERT_EQ(cam.GetValue("UserDefinedValue", &p), 0u);
    EXPECT_EQ(p.ParamInfo.stIntValue.nCurValue, -big);
    // The node's maximum is 2^40.
    EXPECT_EQ(p.ParamInfo.stIntValue.nMax, INT64_C(1) << 40);
    // Writing 2^40 + 1 exceeds nMax. The extended call returns raw 0x80000102, where ErrCodeTrans
    // would have given 0x8006000F.
    EXPECT_EQ(cam.SetIntValue("UserDefinedValue", (INT64_C(1) << 40) + 1), 0x80000102u) << "untranslated";

    // Float, string and bool reads land at offset 8 of the public record.
    p.enParamType = 3;
    ASSERT_EQ(cam.GetValue("ExposureTime", &p), 0u);
    EXPECT_FLOAT_EQ(p.ParamInfo.stFloatValue.fCurValue, 10000.0f);
    p.enParamType = 5;
    std::memset(&p.ParamInfo, 'x', sizeof p.ParamInfo);  // unterminated text must not be over-read
    // With no terminator anywhere in the record, the string write is refused with 0x8006000F.
    EXPECT_EQ(cam.SetValue("DeviceUserID", &p), 0x8006000Fu);
    std::snprintf(p.ParamInfo.stStringValue.chCurValue, 256, "renamed");
    ASSERT_EQ(cam.SetValue("DeviceUserID", &p), 0u);
    // The name written through DeviceUserID shows up as the user-defined name in a fresh
    // enumeration.
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kUsb, &rec));
    EXPECT_STREQ(rec.SpecialInfo.stUsbInfo.chUserDefinedName, "renamed");
    p.enParamType = 1;
    ASSERT_EQ(cam.GetValue("ChunkModeActive", &p), 0u);
    EXPECT_TRUE(p.ParamInfo.bBoolValue);
    // Type tags 0 and 6 are refused for both writes and reads.
    p.enParamType = 0;
    EXPECT_EQ(cam.SetValue("Width", &p), 0x80060004u);
    p.enParamType = 6;
    EXPECT_EQ(cam.GetValue("Width", &p), 0x80060004u);
}

TEST_F(Adapter, DescriptionXmlAndRegisterMemory) {
    CCameraModule cam;
    open(cam, kGigE);
    uint32_t len = 0;
    uint8_t small[8];
    // The 8-byte buffer is refused, but len still receives the size that is needed. The next call
    // uses that size.
    EXPECT_EQ(cam.XML_GetGenICamXML(small, sizeof small, &len), 0x80060004u);
    ASSERT_GT(len, 100u);
    // The length counts the terminator: a buffer of exactly that size fits.
    std::vector<uint8_t> xml(len);
    ASSERT_EQ(cam.XML_GetGenICamXML(xml.data(), len, &len), 0u);
    ASSERT_EQ(len, xml.size());
    EXPECT_EQ(xml[len - 1], 0u);
    const std::string text(reinterpret_cast<char*>(xml.data()), len - 1);
    EXPECT_NE(text.find("<Integer Name=\"Width\">"), std::string::npos);
    EXPECT_NE(text.find("<Command Name=\"TriggerSoftware\">"), std::string::npos);

    uint8_t buf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // 0xFFF0 + 16 = 0x10000 is accepted while 0xFFF1 + 16 = 0x10001 is refused, so 0xFFFF is the
    // last address that can be read.
    ASSERT_EQ(cam.WriteMemory(buf, 0xFFF0, 16), 0u);
    uint8_t back[16] = {0};
    ASSERT_EQ(cam.ReadMemory(back, 0xFFF0, 16), 0u);
    EXPECT_EQ(std::memcmp(buf, back, 16), 0);
    EXPECT_EQ(cam.ReadMemory(back, 0xFFF1, 16), 0x80060004u) << "past the end";
    // An address of -1 and a null buffer are both refused with 0x80060004.
    EXPECT_EQ(cam.ReadMemory(back, -1, 4), 0x80060004u);
    EXPECT_EQ(cam.ReadMemory(nullptr, 0, 4), 0x80060004u);
}

TEST_F(Adapter, FilesParametersAndUpgrade) {
    CCameraModule cam;
    open(cam, kGigE);
    _QX_CC_FILE_ACCESS_T fa;
    std::memset(&fa, 0, sizeof fa);
    // pUserFileName is the local path and pDevFileName the file on the camera. A read copies the
    // device file to the local path.
    fa.pUserFileName = "cali.xml";
    fa.pDevFileName = "RGBDSensorCali";
    ASSERT_EQ(cam.FileAccessRead(&fa), 0u);
    std::ifstream in("cali.xml");
    std::stringstream ss;
    ss << in.rdbuf();
    // Both calibration blocks must be present. The frame tests read RGBD_1 for 640 and RGBD_2 for
    // 1280.
    EXPECT_NE(ss.str().find("<RGBD_1>"), std::string::npos);
    EXPECT_NE(ss.str().find("<RGBD_2>"), std::string::npos);

    // Writing a file back replaces it on the camera.
    { std::ofstream("mine.txt") << "hello camera"; }
    fa.pUserFileName = "mine.txt";
    fa.pDevFileName = "UserData";
    ASSERT_EQ(cam.FileAccessWrite(&fa), 0u);
    char back[64] = {0};
    // The return is the file's length: "hello camera" has 12 bytes.
    EXPECT_EQ(QXSIM_GetDeviceFile(gige_, "UserData", back, sizeof back), 12);
    EXPECT_STREQ(back, "hello camera");
    fa.pDevFileName = "NoSuchFile";
    fa.pUserFileName = "x";
    EXPECT_EQ(cam.FileAccessRead(&fa), 0x80060004u);
    EXPECT_EQ(cam.FileAccessRead(nullptr), 0x80060004u);

    // Parameters survive a save, a change and a load.
    ASSERT_EQ(cam.SetFloatValue("Gain", 3.5f), 0u);
    ASSERT_EQ(cam.PropertyExport("params.txt"), 0u);
    ASSERT_EQ(cam.SetFloatValue("Gain", 7.0f), 0u);
    ASSERT_EQ(cam.PropertyImport("params.txt"), 0u);
    char text[32];
    QXSIM_GetNodeText(gige_, "Gain", text, sizeof text);
    EXPECT_STREQ(text, "3.5");
    EXPECT_EQ(cam.PropertyImport("missing.txt"), 0x80060004u);
    EXPECT_EQ(cam.PropertyExport(nullptr), 0x80060004u);

    // Firmware upgrade reports 0, 25, 50, 75, 100.
    { std::ofstream("fw.bin") << "firmware image"; }
    // The sixth read shows that progress stays at 100 once it is reached.
    ASSERT_EQ(cam.Upgrade("fw.bin"), 0u);
    std::vector<uint32_t> seen;
    uint32_t pct = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(cam.GetUpgradeProcess(&pct), 0u);
        seen.push_back(pct);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 25, 50, 75, 100, 100}));
    // Exactly one upgrade was applied to this camera.
    EXPECT_EQ(QXSIM_UpgradeCount(gige_), 1);
    EXPECT_EQ(cam.Upgrade("missing.bin"), 0x80060004u);
}

TEST_F(Adapter, IpConfigurationChangesTheNextEnumeration) {
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kGigE, &rec));
    CCameraModule cam;  // bound, never opened, as the IP-configuration session does
    ASSERT_EQ(cam.CreateHandle(&rec), 0u);
    ASSERT_EQ(cam.GIGE_SetIpConfig(0x05000000u), 0u);
    ASSERT_EQ(cam.GIGE_ForceIpEx(0x0A000005u, 0xFF000000u, 0x0A000001u), 0u);
    ASSERT_TRUE(findRecord(kGigE, &rec));
    EXPECT_EQ(rec.SpecialInfo.stGigEInfo.nCurrentIp, 0x0A000005u);
    EXPECT_EQ(rec.SpecialInfo.stGigEInfo.nCurrentSubNetMask, 0xFF000000u);
    EXPECT_EQ(rec.SpecialInfo.stGigEInfo.nDefultGateWay, 0x0A000001u);
    // Switching the mode to 0x06000000 replaces the forced address. Only the top three bytes are
    // compared, so the last byte is left free.
    ASSERT_EQ(cam.GIGE_SetIpConfig(0x06000000u), 0u);
    ASSERT_TRUE(findRecord(kGigE, &rec));
    EXPECT_EQ(rec.SpecialInfo.stGigEInfo.nIpCfgCurrent, 0x06000000u);
    EXPECT_EQ(rec.SpecialInfo.stGigEInfo.nCurrentIp >> 8, 0xC0A80Au);
    // 0x07000000 is not an accepted mode.
    EXPECT_EQ(cam.GIGE_SetIpConfig(0x07000000u), 0x80060004u);
    // 0xFF00FF00 has zero bits between its one bits, so it is refused.
    EXPECT_EQ(cam.GIGE_ForceIpEx(0x0A000005u, 0xFF00FF00u, 0), 0x80060004u) << "mask with a hole";

    // GigE-only calls fail on a USB camera.
    CCameraModule usb;
    open(usb, kUsb);
    uint32_t ms = 0;
    // The GigE-only calls give 0x80060001, the translation of raw 0x80000001.
    EXPECT_EQ(usb.GIGE_SetIpConfig(0x06000000u), 0x80060001u);
    EXPECT_EQ(usb.SetGvcpTimeout(100), 0x80060001u);
    EXPECT_EQ(usb.GetGvcpTimeout(&ms), 0x80060001u);
    CCameraModule gige;
    open(gige, kGigE);
    EXPECT_EQ(gige.SetGvcpTimeout(1234), 0u);
    EXPECT_EQ(gige.GetGvcpTimeout(&ms), 0u);
    EXPECT_EQ(ms, 1234u);
    // cam is bound but never opened. Once gige holds the device, cam's config call fails with
    // 0x8006000E.
    EXPECT_EQ(cam.GIGE_SetIpConfig(0x06000000u), 0x8006000Eu) << "another handle has it open";
}

TEST_F(Adapter, InjectedFaultsFailTheNamedCallsOnly) {
    _QX_CC_DEVICE_INFO_ rec;
    ASSERT_TRUE(findRecord(kGigE, &rec));
    CCameraModule cam;
    ASSERT_EQ(cam.CreateHandle(&rec), 0u);
    // The fault arguments are the function, an optional node name (nullptr matches any), how many
    // calls fail, and the raw code they return. Here one open fails, and the next one succeeds.
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_OpenDevice", nullptr, 1, 0x80000203u), 0);
    EXPECT_EQ(cam.Init(), 0x8006000Eu);
    EXPECT_EQ(cam.Init(), 0u) << "one call only";
    // The node filter lets the ImageMode write through without using up the count. The two
    // ChunkSelector writes fail, and the third succeeds.
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_SetEnumValue", "ChunkSelector", 2, 0x80000005u), 0);
    EXPECT_EQ(cam.SetEnumValue("ImageMode", 2), 0u) << "another node";
    // 0x80000005 is not in the table, so it becomes 0x800600FF.
    EXPECT_EQ(cam.SetEnumValue("ChunkSelector", 24), 0x800600FFu);
    EXPECT_EQ(cam.SetEnumValue("ChunkSelector", 24), 0x800600FFu);
    EXPECT_EQ(cam.SetEnumValue("ChunkSelector", 24), 0u);
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_EnumDevices", nullptr, 1, 0x80000006u), 0);
    uint32_t r = 0;
    // Enumeration returns the raw 0x80000006, not its table entry 0x80060005.
    enumerate(&r);
    EXPECT_EQ(r, 0x80000006u) << "enumeration codes stay untranslated";
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_IsDeviceAccessible", nullptr, 1, 1), 0);
    // The device is closed first, so the 0 that follows can only come from the injected fault. The
    // next check gives 1 again.
    cam.DeInit();
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 0u);
    EXPECT_EQ(CCameraModule::IsDeviceAccessible(&rec, 1), 1u);
    ASSERT_EQ(QXSIM_InjectFault("QX_CC_CreateHandle", nullptr, 1, 0x80000004u), 0);
    // Raw 0x80000004 is translated to 0x80060004, and the failed call leaves the module without a
    // handle.
    EXPECT_EQ(cam.CreateHandle(&rec), 0x80060004u);
    EXPECT_EQ(cam.GetDeviceHandle(), nullptr) << "no handle left behind";
}

TEST_F(Adapter, CreateHandleRefusesARecordOfNoPresentCamera) {
    _QX_CC_DEVICE_INFO_ rec;
    // The record is taken before the camera is removed, so it describes a camera that is no longer
    // present.
    ASSERT_TRUE(findRecord(kGigE, &rec));
    ASSERT_EQ(QXSIM_RemoveCamera(gige_), 0);
    CCameraModule cam;
    EXPECT_EQ(cam.CreateHandle(&rec), 0x80060004u);
    EXPECT_EQ(enumerate().size(), 1u);
}

// The callback can run on a library thread, so the list of types is guarded by the mutex and
// waiters are woken through the condition variable.
struct ExceptionSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> types;
    static void cb(unsigned int type, void* user) {
        auto* s = static_cast<ExceptionSink*>(user);
        std::lock_guard<std::mutex> lk(s->m);
        s->types.push_back(type);
        s->cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lk(m);
        // The 60-second bound makes a missing message fail the ASSERT rather than hang the test.
        return cv.wait_for(lk, std::chrono::seconds(60), [&] { return types.size() >= n; });
    }
};

TEST_F(Adapter, ExceptionMessagesReachTheRegisteredCallback) {
    CCameraModule cam;
    open(cam, kGigE);
    ExceptionSink sink;
    ASSERT_EQ(cam.RegisterExceptionCallBack(&ExceptionSink::cb, &sink), 0u);
    // The raised type reaches the callback unchanged.
    ASSERT_EQ(QXSIM_RaiseException(gige_, 0x1234), 0);
    ASSERT_TRUE(sink.waitFor(1));
    ASSERT_EQ(QXSIM_RemoveCamera(gige_), 0);  // unplugged: offline message
    ASSERT_TRUE(sink.waitFor(2));
    // The raised message comes first, then 0x8001 from the removal.
    EXPECT_EQ(sink.types, (std::vector<uint32_t>{0x1234, 0x8001}));
    // Grabbing on the removed camera gives 0x80060007.
    EXPECT_EQ(cam.StartGrabbing(), 0x80060007u) << "device offline";
    // Unregistering before the sink on the stack goes away stops later messages from reaching a
    // dead object.
    ASSERT_EQ(cam.RegisterExceptionCallBack(nullptr, nullptr), 0u);
}

// count is atomic because the test thread polls it while the callback writes. name is filled
// before the increment, so once count is non-zero the name can be read.
struct EventSink {
    std::atomic<int> count{0};
    char name[128] = {0};
    static void cb(_QX_EVENT_OUT_INFO_* info, void* user) {
        auto* s = static_cast<EventSink*>(user);
        std::snprintf(s->name, sizeof s->name, "%s", info->EventName);
        ++s->count;
    }
};

TEST_F(Adapter, EventsAndEnumerationByText) {
    CCameraModule cam;
    open(cam, kGigE);
    EventSink sink;
    ASSERT_EQ(cam.RegisterDwsVolumeEventInfoCallBack(&EventSink::cb, &sink), 0u);
    ASSERT_EQ(QXSIM_RaiseEvent(gige_, "StereoVolume"), 0);  // no callback for this one
    ASSERT_EQ(QXSIM_RaiseEvent(gige_, "DwsVolume"), 0);
    // Polls in 2 ms steps for up to 60 seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sink.count.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(sink.count.load(), 1);
    EXPECT_STREQ(sink.name, "DwsVolume");
    // Unregisters before the stack sink goes out of scope.
    ASSERT_EQ(cam.RegisterDwsVolumeEventInfoCallBack(nullptr, nullptr), 0u);

    // The entry name "Software" is stored as 7, the value the frame tests write to TriggerSource
    // directly.
    EXPECT_EQ(cam.SetEnumValueByString("TriggerSource", "Software"), 0u);
    char text[16];
    QXSIM_GetNodeText(gige_, "TriggerSource", text, sizeof text);
    EXPECT_STREQ(text, "7");
    EXPECT_EQ(cam.SetEnumValueByString("TriggerSource", "Nowhere"), 0x8006000Fu);
    // A null entry name gives 0x80060004, while an unknown entry gives 0x8006000F.
    EXPECT_EQ(cam.SetEnumValueByString("TriggerSource", nullptr), 0x80060004u);
    // The packet size is returned directly, not as a status code.
    EXPECT_EQ(cam.GetOptimalPacketSize(), 8164);
}

}  // namespace
