// Reader for "Qx3dRgbdCfg.ini"-style files.
//
// Line rules: a section opens at a line that starts with '[' directly
// followed by the section name and ']' (anything may follow the ']'). Inside
// the section, a line starting with '[' ends it. A key line starts with the
// key itself (no leading blanks); after the key, spaces and '=' may follow
// in any number and order, and at least one '=' must be among them. Lines
// are read in chunks of at most 255 characters; the rest of a longer line is
// skipped, never taken as a line of its own.
#include "QxPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kLineBufSize = 256;

class CIniFile {
public:
    explicit CIniFile(const char* pPath) : m_pFile(pPath ? QX_OpenFileToRead(pPath) : nullptr) {}
    ~CIniFile() {
        if (m_pFile != nullptr) {
            fclose(m_pFile);
        }
    }
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }

    // Next line (at most 255 characters) into m_chLine; false at the end.
    // Whether the buffer was filled is told by its last byte, which fgets
    // overwrites with the terminator only then: a NUL inside the line (a
    // binary file) would make strlen stop early and the line's tail read as
    // a line of its own.
    bool ReadLine() {
        m_chLine[sizeof(m_chLine) - 1] = '\x01';
        if (fgets(m_chLine, sizeof(m_chLine), m_pFile) == nullptr) {
            return false;
        }
        if (m_chLine[sizeof(m_chLine) - 1] == '\0' && m_chLine[sizeof(m_chLine) - 2] != '\n') {
            int c;
            while ((c = fgetc(m_pFile)) != EOF && c != '\n') {
            }
        }
        return true;
    }

    const char* Line() const { return m_chLine; }

private:
    FILE* m_pFile;
    char m_chLine[kLineBufSize] = {0};
};

// True when the line is the header of the section: "[" name "]" ...
bool IsSectionHeader(const char* pLine, const char* pSection) {
    if (pLine[0] != '[') {
        return false;
    }
    size_t nLen = strlen(pSection);
    return strncmp(pLine + 1, pSection, nLen) == 0 && pLine[1 + nLen] == ']';
}

// When the line holds the key, returns the first character after the key's
// run of blanks and '=' (which must hold at least one '='); else null.
const char* MatchKey(const char* pLine, const char* pKey) {
    size_t nLen = strlen(pKey);
    if (strncmp(pLine, pKey, nLen) != 0) {
        return nullptr;
    }
    const char* p = pLine + nLen;
    bool bEqual = false;
    while (*p == ' ' || *p == '=') {
        if (*p == '=') {
            bEqual = true;
        }
        ++p;
    }
    if (!bEqual || *p == '\0') {
        return nullptr;
    }
    return p;
}

// Finds the section; true when its header was read.
bool SeekSection(CIniFile& file, const char* pSection) {
    while (file.ReadLine()) {
        if (IsSectionHeader(file.Line(), pSection)) {
            return true;
        }
    }
    return false;
}

// Finds the key inside the current section; returns the value start or null
// (next section or end of file).
const char* SeekKey(CIniFile& file, const char* pKey) {
    while (file.ReadLine()) {
        if (file.Line()[0] == '[') {
            return nullptr;
        }
        const char* pValue = MatchKey(file.Line(), pKey);
        if (pValue != nullptr) {
            return pValue;
        }
    }
    return nullptr;
}

// Accumulates a list of names ("a\0b\0\0") in at most nSize - 2 characters
// plus the closing NUL.
class CNameList {
public:
    CNameList(char* pBuf, unsigned long nSize) : m_pBuf(pBuf), m_nCap(nSize - 2) {}

    // Appends the characters of pText up to the first stop character.
    void Add(const char* pText, const char* pStops) {
        if (m_bFull) {
            return;
        }
        size_t nLen = strcspn(pText, pStops);
        if (m_nUsed + nLen + 1 > m_nCap) {
            if (m_nUsed >= m_nCap) {
                m_bFull = true;
                return;
            }
            nLen = m_nCap - m_nUsed - 1;
            m_bFull = true;
        }
        memcpy(m_pBuf + m_nUsed, pText, nLen);
        m_nUsed += nLen;
        m_pBuf[m_nUsed++] = '\0';
    }

    unsigned long Finish() {
        m_pBuf[m_nUsed] = '\0';
        return m_nUsed > 0 ? m_nUsed - 1 : 0;
    }

private:
    char* m_pBuf;
    unsigned long m_nCap;
    unsigned long m_nUsed = 0;
    bool m_bFull = false;
};

}  // namespace

int Linux_GetPrivateProfileInt(const char* lpAppName, const char* lpKeyName, int nDefault, const char* lpFileName) {
    if (lpAppName == nullptr || lpKeyName == nullptr) {
        return nDefault;
    }
    CIniFile file(lpFileName);
    if (!file.IsOpen() || !SeekSection(file, lpAppName)) {
        return nDefault;
    }
    const char* pValue = SeekKey(file, lpKeyName);
    if (pValue == nullptr) {
        return nDefault;
    }
    int nValue = static_cast<int>(static_cast<unsigned int>(strtoul(pValue, nullptr, 0)));
    return nValue != 0 ? nValue : nDefault;
}

unsigned long Linux_GetPrivateProfileString(const char* lpAppName, const char* lpKeyName, const char* lpDefault,
                                            char* lpReturnedString, unsigned long nSize, const char* lpFileName) {
    if (lpReturnedString == nullptr || nSize == 0) {
        return 0;
    }
    if (nSize == 1) {
        lpReturnedString[0] = '\0';
        return 0;
    }
    const char* pDefault = lpDefault ? lpDefault : "";
    unsigned long nCopied = strlen(pDefault);
    if (nCopied >= nSize) {
        nCopied = nSize - 1;
    }
    // The default may lie in the caller's own buffer (its current text kept
    // when the key is missing): the ranges may overlap.
    memmove(lpReturnedString, pDefault, nCopied);
    lpReturnedString[nCopied] = '\0';

    const char* pSection = lpAppName ? lpAppName : "";
    const char* pKey = lpKeyName ? lpKeyName : "";
    CIniFile file(lpFileName);
    if (!file.IsOpen()) {
        return nCopied;
    }

    if (pSection[0] == '\0') {
        // All section names.
        CNameList list(lpReturnedString, nSize);
        while (file.ReadLine()) {
            if (file.Line()[0] == '[') {
                list.Add(file.Line() + 1, "]\r\n");
            }
        }
        return list.Finish();
    }
    if (!SeekSection(file, pSection)) {
        return nCopied;
    }
    if (pKey[0] == '\0') {
        // All key names of the section.
        CNameList list(lpReturnedString, nSize);
        while (file.ReadLine() && file.Line()[0] != '[') {
            list.Add(file.Line(), " =\r\n");
        }
        return list.Finish();
    }
    const char* pValue = SeekKey(file, pKey);
    if (pValue == nullptr) {
        return nCopied;
    }
    unsigned long nLen = strcspn(pValue, "\r\n");
    if (nLen > nSize - 1) {
        nLen = nSize - 1;
    }
    memcpy(lpReturnedString, pValue, nLen);
    lpReturnedString[nLen] = '\0';
    return nLen;
}
