// Ini reader: line rules of the integer and string lookups and the two
// listing modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "QxPlatform.h"
#include "qx_test_tmpdir.h"

namespace {

// Writes in binary mode so "\r\n" reaches the file byte for byte. A failed open stops only this
// helper; the calling test goes on and then reads a file that is not there.
void WriteFile(const char* pPath, const std::string& strText) {
    FILE* f = fopen(pPath, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(strText.data(), 1, strText.size(), f);
    fclose(f);
}

struct IntCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    int expected;  // the default is always -7
};

// Google Test calls this to print a parameter, so a failing row shows only its case name.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class SdkIniIntTable : public ::testing::TestWithParam<IntCase> {
protected:
    qxtest::ScopedTempDir dir_;
};

TEST_P(SdkIniIntTable, Lookup) {
    const IntCase& c = GetParam();
    WriteFile("cfg.ini", c.text);
    // Since -7 is the default, any row expecting -7 means the lookup found no usable value. The
    // file text is streamed so that a failure shows what was parsed.
    EXPECT_EQ(Linux_GetPrivateProfileInt(c.section, c.key, -7, "cfg.ini"), c.expected) << c.text;
}

// Each row pins down one line rule. "0x10" gives 16 and "010" gives 8, so the prefixes choose the
// base. A value of 0 or an empty value falls back to the default. A header must match exactly,
// with case and no inner blank. The key must start the line, followed by blanks or '=' but not a
// tab, and the first match wins. The lambda turns each name field into the instance name, so names
// must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdkIniIntTable,
    ::testing::Values(
        IntCase{"Hex", "[CameraConfig]\nBufferNode = 0x10\n", "CameraConfig", "BufferNode", 16},
        IntCase{"Octal", "[CameraConfig]\nBufferNode=010\n", "CameraConfig", "BufferNode", 8},
        IntCase{"Decimal", "[LogConfig]\nLogSize=200\r\n", "LogConfig", "LogSize", 200},
        IntCase{"ZeroGivesDefault", "[CameraConfig]\nBufferNode=0\n", "CameraConfig", "BufferNode", -7},
        IntCase{"EmptyGivesDefault", "[CameraConfig]\nBufferNode=\n", "CameraConfig", "BufferNode", -7},
        IntCase{"EmptyAtEofGivesDefault", "[CameraConfig]\nBufferNode=", "CameraConfig", "BufferNode", -7},
        IntCase{"MinusOne", "[a]\nk=-1\n", "a", "k", -1},
        IntCase{"BlanksAndEqualsMixed", "[a]\nk = = 5\n", "a", "k", 5},
        IntCase{"BlankBeforeBracket", "[CameraConfig ]\nBufferNode=3\n", "CameraConfig", "BufferNode", -7},
        IntCase{"CommentAfterBracket", "[CameraConfig] ; comment\nBufferNode=3\n", "CameraConfig", "BufferNode", 3},
        IntCase{"SectionIsCaseSensitive", "[cameraconfig]\nBufferNode=3\n", "CameraConfig", "BufferNode", -7},
        IntCase{"LeadingBlanksOnKey", "[a]\n  k=3\n", "a", "k", -7},
        IntCase{"TabBeforeEquals", "[a]\nk\t=3\n", "a", "k", -7},
        IntCase{"NoEquals", "[LogConfig]\nLogSize 5\n", "LogConfig", "LogSize", -7},
        IntCase{"KeyPrefixOfName", "[CameraConfig]\nBufferNodes=3\nBufferNode=4\n", "CameraConfig", "BufferNode", 4},
        IntCase{"KeyExtendedByChar", "[LogConfig]\nLogSizeX=5\n", "LogConfig", "LogSize", -7},
        IntCase{"KeyOnlyInNextSection", "[a]\nx=1\n[b]\nk=3\n", "a", "k", -7},
        IntCase{"FirstMatchWins", "[a]\nk=1\nk=2\n", "a", "k", 1},
        IntCase{"SectionFoundLater", "[b]\nk=9\n[a]\nk=3\n", "a", "k", 3},
        IntCase{"MissingSection", "[b]\nk=9\n", "a", "k", -7}, IntCase{"EmptySectionName", "[]\nk=6\n", "", "k", 6},
        // The tail of an over-long line must not be read as a line of its own.
        IntCase{"LongLineTailSkipped", "[a]\n" + std::string(255, 'y') + "k=5\nk=6\n", "a", "k", 6}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

TEST(SdkIniInt, MissingFileGivesDefault) {
    qxtest::ScopedTempDir dir;
    EXPECT_EQ(Linux_GetPrivateProfileInt("a", "k", 42, "no-such.ini"), 42);
}

TEST(SdkIniInt, LongLineHeaderIsNotParsedTwice) {
    qxtest::ScopedTempDir dir;
    // 255 characters fill the read buffer; the line's tail "[a]" must not open
    // the section.
    WriteFile("cfg.ini", std::string(255, ' ') + "[a]\nk=1\n[a]\nk=2\n");
    // The first "[a]" sits at the tail of a 255-character line, so it opens no section and "k=1"
    // belongs to none. Only the second "[a]" counts, which gives 2.
    EXPECT_EQ(Linux_GetPrivateProfileInt("a", "k", -7, "cfg.ini"), 2);
}

class SdkIniString : public ::testing::Test {
protected:
    qxtest::ScopedTempDir dir_;
    char buf_[64];
    void SetUp() override {
        // Filling with 'Z' lets the tests tell bytes the call wrote from bytes it left alone.
        memset(buf_, 'Z', sizeof(buf_));
        // The file has trailing blanks and CRLF on LogSize, a blank line inside LogConfig, and an
        // empty value under [Empty].
        WriteFile("cfg.ini", "[LogConfig]\nLogSize = 200  \r\nName=abc\n\n[Debug]\nDebugMode=1\n[Empty]\nKey=\n");
    }
};

TEST_F(SdkIniString, ValueKeepsTrailingBlanksAndDropsCrLf) {
    // 5 is the length of "200  ": the blank after '=' and the CR LF are gone, but the trailing
    // blanks stay.
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "LogSize", "d", buf_, sizeof(buf_), "cfg.ini"), 5u);
    EXPECT_STREQ(buf_, "200  ");
}

TEST_F(SdkIniString, MissingKeyLeavesDefault) {
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Nope", "dflt", buf_, sizeof(buf_), "cfg.ini"), 4u);
    EXPECT_STREQ(buf_, "dflt");
    // DebugMode exists only under [Debug], so it is not found in LogConfig.
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "DebugMode", "dflt", buf_, sizeof(buf_), "cfg.ini"), 4u);
    EXPECT_STREQ(buf_, "dflt");
}

TEST_F(SdkIniString, MissingFileLeavesDefault) {
    EXPECT_EQ(Linux_GetPrivateProfileString("a", "b", "dflt", buf_, sizeof(buf_), "none.ini"), 4u);
    EXPECT_STREQ(buf_, "dflt");
}

TEST_F(SdkIniString, DefaultAndValueAreCutToBuffer) {
    char small[4];
    // A size-4 buffer holds 3 characters plus NUL, so "default" becomes "def" and 3 is returned.
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Nope", "default", small, sizeof(small), "cfg.ini"), 3u);
    EXPECT_STREQ(small, "def");
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Name", "", small, sizeof(small), "cfg.ini"), 3u);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "LogSize", "", small, sizeof(small), "cfg.ini"), 3u);
    EXPECT_STREQ(small, "200");
}

// A default that lies in the caller's own buffer (its current text, or a
// tail of it) is copied as if it were elsewhere; the two ranges overlap.
TEST_F(SdkIniString, DefaultInsideTheBufferIsCopiedWhole) {
    const std::string tail(40, 'q');
    std::memcpy(buf_ + 1, tail.c_str(), tail.size() + 1);
    // The default starts one byte into the destination, and all 40 'q' characters must still come
    // out intact.
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Nope", buf_ + 1, buf_, sizeof(buf_), "cfg.ini"), 40u);
    EXPECT_EQ(std::string(buf_), tail);
    std::memcpy(buf_, "keep", 5);
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Nope", buf_, buf_, sizeof(buf_), "cfg.ini"), 4u);
    EXPECT_STREQ(buf_, "keep");
    // A value that is found replaces the buffer even when the default points at it.
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Name", buf_, buf_, sizeof(buf_), "cfg.ini"), 3u);
    EXPECT_STREQ(buf_, "abc");
}

TEST_F(SdkIniString, EmptyValueGivesEmptyText) {
    // Unlike the integer lookup, an empty value yields empty text rather than the default.
    EXPECT_EQ(Linux_GetPrivateProfileString("Empty", "Key", "dflt", buf_, sizeof(buf_), "cfg.ini"), 0u);
    EXPECT_STREQ(buf_, "");
}

TEST_F(SdkIniString, TinyBuffersWriteNothingOrOnlyNul) {
    // With size 0 nothing is written, so buf_[0] is still 'Z'. With size 1 only the NUL is
    // written.
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Name", "dflt", buf_, 0, "cfg.ini"), 0u);
    EXPECT_EQ(buf_[0], 'Z');
    EXPECT_EQ(Linux_GetPrivateProfileString("LogConfig", "Name", "dflt", buf_, 1, "cfg.ini"), 0u);
    EXPECT_EQ(buf_[0], '\0');
    EXPECT_EQ(buf_[1], 'Z');
}

TEST_F(SdkIniString, EmptyKeyListsKeyNamesOfSection) {
    unsigned long n = Linux_GetPrivateProfileString("LogConfig", "", "d", buf_, sizeof(buf_), "cfg.ini");
    // "LogSize\0Name\0\0\0": the blank line contributes an empty name.
    const char expected[] = "LogSize\0Name\0\0";
    // The count is 13 here, two less than the 15-byte array. The memcmp still checks every byte,
    // closing NULs included.
    EXPECT_EQ(n, sizeof(expected) - 2);
    EXPECT_EQ(memcmp(buf_, expected, sizeof(expected)), 0);
}

TEST_F(SdkIniString, EmptySectionListsSectionNames) {
    unsigned long n = Linux_GetPrivateProfileString("", "", "d", buf_, sizeof(buf_), "cfg.ini");
    const char expected[] = "LogConfig\0Debug\0Empty\0";
    // The count is 21 against a 23-byte array, and each header contributes its name once, in file
    // order.
    EXPECT_EQ(n, sizeof(expected) - 2);
    EXPECT_EQ(memcmp(buf_, expected, sizeof(expected)), 0);
}

TEST_F(SdkIniString, ListStaysInsideSmallBuffer) {
    char small[8];
    memset(small, 'Z', sizeof(small));
    // Size 7 is passed for an 8-byte array, so small[7] still being 'Z' shows nothing was written
    // past the given size.
    unsigned long n = Linux_GetPrivateProfileString("", "", "d", small, 7, "cfg.ini");
    // At most size - 2 characters plus the closing NUL.
    EXPECT_LE(n, 5u);
    EXPECT_EQ(small[5], '\0');
    EXPECT_EQ(small[7], 'Z');
}

}  // namespace
