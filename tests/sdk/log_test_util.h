// Helpers shared by the log tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qxlogtest {

inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines ended by "\r\n" (the last piece is kept when it has no ending).
inline std::vector<std::string> SplitLines(const std::string& strText)
{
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

// Sum of N over the "[AddtoList] N log lines lost" notices.
inline unsigned long CountReportedLost(const std::string& strText)
{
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
