// Hostile callers, eleventh round: graph text files written and read while
// the calling thread runs in a numeric locale whose decimal point is a comma.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "prgo.h"
#include "prgo_test_util.h"
#include "qx_test_locale.h"
#include "qx_test_tmpdir.h"

// glibc's newlocale splits LOCPATH into a list it never frees (the made-up
// locale below is found through LOCPATH); LeakSanitizer would report those
// few bytes of the C library as this test's leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

PRGO_SPEC smallSpec() {
    PRGO_SPEC s;
    PRGO_CFG c;
    prgotest::smallGraphSetup(&s, &c);
    return s;
}

PRGO_CFG smallCfg() {
    PRGO_SPEC s;
    PRGO_CFG c;
    prgotest::smallGraphSetup(&s, &c);
    return c;
}

struct Handle : prgotest::GraphHandle {
    Handle() : GraphHandle(smallSpec(), smallCfg()) {}
};

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A graph of two scalar nodes and a pose with fractional values, and a tzo
// edge on the pose.
void FillGraph(const Handle& a) {
    PRGO_NODE_scalar s{};
    s.h.id = 1;
    s.v = 1.5;
    ASSERT_EQ(PRGO_Node_Add(a.h, &s, PRGO_NODE_STP), 0);
    s.h.id = 2;
    s.v = -0.1;
    ASSERT_EQ(PRGO_Node_Add(a.h, &s, PRGO_NODE_STP), 0);
    const PRGO_NODE_INFO ni = prgotest::nodeInfo(PRGO_NODE_SE3);
    PRGO_NODE_se3 pose{};
    const double x[6] = {0.125, -2.5, 3.75, 0.5, -0.25, 0.0625};
    ASSERT_EQ(ni.set_id(&pose, 9), 0);
    ASSERT_EQ(ni.set_estimate(&pose, x), 0);
    ASSERT_EQ(PRGO_Node_Add(a.h, &pose, PRGO_NODE_SE3), 0);
    PRGO_EDGE_tzo e{};
    e.h.id = 3;
    e.m = 0.25;
    e.w = 2.75;
    void* n = nullptr;
    ASSERT_EQ(PRGO_Node_Get(a.h, 9, PRGO_NODE_SE3, &n), 0);
    const PRGO_EDGE_INFO ei = prgotest::edgeInfo(PRGO_EDGE_TZO);
    ASSERT_EQ(ei.set_node(&e, 0, n), 0);
    ASSERT_EQ(PRGO_Edge_Add(a.h, &e, PRGO_EDGE_TZO), 0);
}

void ExpectGraph(const Handle& b) {
    EXPECT_EQ(b.nodes(PRGO_NODE_STP), 2u);
    EXPECT_EQ(b.nodes(PRGO_NODE_SE3), 1u);
    EXPECT_EQ(b.edges(PRGO_EDGE_TZO), 1u);
    void* n = nullptr;
    ASSERT_EQ(PRGO_Node_Get(b.h, 1, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(static_cast<PRGO_NODE_scalar*>(n)->v, 1.5);
    ASSERT_EQ(PRGO_Node_Get(b.h, 2, PRGO_NODE_STP, &n), 0);
    EXPECT_EQ(static_cast<PRGO_NODE_scalar*>(n)->v, -0.1);
    void* e = nullptr;
    ASSERT_EQ(PRGO_Edge_Get(b.h, 3, PRGO_EDGE_TZO, &e), 0);
    EXPECT_EQ(static_cast<PRGO_EDGE_tzo*>(e)->m, 0.25);
    EXPECT_EQ(static_cast<PRGO_EDGE_tzo*>(e)->w, 2.75);
}

// A graph file holds its numbers with '.' as the decimal point whatever
// locale the application runs in. They were written with fprintf and read
// with strtod in the calling thread's numeric locale: under a decimal-comma
// locale (setlocale(LC_ALL, "") in a German session) a file saved elsewhere
// read back as an empty graph with status 0, since every "1.5" is not wholly
// a number and its line is skipped, and a file saved there held "1,5", which
// every other reader skips the same way. Saved and loaded in any mix of the
// C and a comma locale, the graph comes back bit for bit, and the file is the
// same text.
TEST(GraphoptHostile11, GraphFilesReadAndWriteTheSameInEveryNumericLocale) {
    qxtest::ScopedTempDir dir;
    locale_t comma = qxtest::CommaLocale();
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be had here";
    std::string cText;
    {
        Handle a;
        FillGraph(a);
        ASSERT_EQ(PRGO_Save(a.h, "c.txt"), 0);
        cText = ReadFile("c.txt");
        ASSERT_NE(cText.find("1.5 "), std::string::npos) << cText;
    }
    for (const bool saveInComma : {false, true}) {
        for (const bool loadInComma : {false, true}) {
            SCOPED_TRACE(std::string("save in ") + (saveInComma ? "comma" : "C") + ", load in " +
                         (loadInComma ? "comma" : "C"));
            Handle a, b;
            FillGraph(a);
            {
                qxtest::ThreadLocale scope(saveInComma ? comma : LC_GLOBAL_LOCALE);
                ASSERT_EQ(PRGO_Save(a.h, "g.txt"), 0);
            }
            EXPECT_EQ(ReadFile("g.txt"), cText);
            {
                qxtest::ThreadLocale scope(loadInComma ? comma : LC_GLOBAL_LOCALE);
                ASSERT_EQ(PRGO_Load(b.h, "g.txt"), 0);
            }
            ExpectGraph(b);
        }
    }
    // The caller's locale is what it was.
    {
        qxtest::ThreadLocale scope(comma);
        Handle a;
        ASSERT_EQ(PRGO_Save(a.h, "e.txt"), 0);
        EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), comma);
        ASSERT_EQ(PRGO_Load(a.h, "e.txt"), 0);
        EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), comma);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        EXPECT_STREQ(buf, "1,5");
    }
    freelocale(comma);
}

// The numeric locale is a property of the calling thread: threads that save
// and load graphs at once, some of them under a decimal-comma locale, all
// write the same text and read back the same graph, and each keeps its own
// locale.
TEST(GraphoptHostile11, GraphFilesInSeveralThreadsUnderDifferentLocales) {
    qxtest::ScopedTempDir dir;
    locale_t comma = qxtest::CommaLocale();
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be had here";
    std::string cText;
    {
        Handle a;
        FillGraph(a);
        ASSERT_EQ(PRGO_Save(a.h, "c.txt"), 0);
        cText = ReadFile("c.txt");
    }
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            qxtest::ThreadLocale scope(t % 2 ? comma : LC_GLOBAL_LOCALE);
            const std::string path = "t" + std::to_string(t) + ".txt";
            for (int r = 0; r < kRounds; ++r) {
                Handle a, b;
                FillGraph(a);
                if (PRGO_Save(a.h, path.c_str()) != 0 || ReadFile(path.c_str()) != cText ||
                    PRGO_Load(b.h, path.c_str()) != 0 || b.nodes(PRGO_NODE_STP) != 2 || b.edges(PRGO_EDGE_TZO) != 1 ||
                    uselocale(static_cast<locale_t>(nullptr)) != (t % 2 ? comma : LC_GLOBAL_LOCALE))
                    ++failures[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    freelocale(comma);
}

}  // namespace
