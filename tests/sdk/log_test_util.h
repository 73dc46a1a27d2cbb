// Helpers shared by the log tests.
#ifndef QX_TESTS_LOG_TEST_UTIL_H_
#define QX_TESTS_LOG_TEST_UTIL_H_

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qxlogtest {

inline std::string ReadFile(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines ended by "\r\n" (the last piece is kept when it has no ending).
inline std::vector<std::string> SplitLines(const std::string& strText) {
    std::vector<std::string> lines;
    size_t nPos = 0;
    while (nPos < strText.size()) {
        size_t nEnd = strText.find("\r\n", nPos);
        if (nEnd == std::string::npos) {
            lines.push_back(strText.substr(nPos));
            break;
        }
        lines.push_back(strText.substr(nPos, nEnd - nPos));
        nPos = nEnd + 2;
    }
    return lines;
}

// True when s has the shape: '#' matches one decimal digit, every other
// character itself.
inline bool MatchShape(const std::string& s, const std::string& shape) {
    if (s.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        bool bOk = shape[i] == '#' ? (s[i] >= '0' && s[i] <= '9') : s[i] == shape[i];
        if (!bOk) {
            return false;
        }
    }
    return true;
}

// Sum of N over the "[AddtoList] N log lines lost" notices.
inline unsigned long CountReportedLost(const std::string& strText) {
    unsigned long nSum = 0;
    const std::string strKey = "[AddtoList] ";
    size_t nPos = 0;
    while ((nPos = strText.find(strKey, nPos)) != std::string::npos) {
        nPos += strKey.size();
        nSum += std::stoul(strText.substr(nPos));
    }
    return nSum;
}

}  // namespace qxlogtest

#endif  // QX_TESTS_LOG_TEST_UTIL_H_
