// Numeric locales for tests of text the library writes and reads: a locale
// whose decimal point is a comma, and a scope that runs the calling thread in
// a given locale. A test binary that makes the comma locale with localedef
// finds it through LOCPATH, and glibc's newlocale then keeps a split copy of
// LOCPATH it never frees; such a binary names that frame in its LeakSanitizer
// suppressions:
//   extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
#ifndef QX_QX_TEST_LOCALE_H_
#define QX_QX_TEST_LOCALE_H_

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qxtest {

// A numeric locale whose decimal point is ',' (as in de_DE, fr_FR, ru_RU):
// an installed one, else one made with localedef in the current folder.
// Null when neither can be had.
inline locale_t CommaLocale() {
    auto isComma = [](locale_t l) { return l != nullptr && std::strcmp(nl_langinfo_l(RADIXCHAR, l), ",") == 0; };
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
        locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (isComma(l)) return l;
        if (l != nullptr) freelocale(l);
    }
    {
        std::ofstream src("comma.src");
        src << "comment_char %\nescape_char /\nLC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
               "grouping 3;3\nEND LC_NUMERIC\n";
    }
    mkdir("loc", 0755);
    if (std::system("localedef -c -i comma.src -f ANSI_X3.4-1968 ./loc/xx_XX >/dev/null 2>&1") == -1) return nullptr;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
    const char* old = std::getenv("LOCPATH");
    const std::string saved = old != nullptr ? old : "";
    setenv("LOCPATH", (std::string(cwd) + "/loc").c_str(), 1);
    locale_t l = newlocale(LC_NUMERIC_MASK, "xx_XX", static_cast<locale_t>(nullptr));
    if (old != nullptr) {
        setenv("LOCPATH", saved.c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
    if (isComma(l)) return l;
    if (l != nullptr) freelocale(l);
    return nullptr;
}

// Runs the calling thread in a numeric locale for the life of the object.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t l) : old_(uselocale(l)) {}
    ~ThreadLocale() { uselocale(old_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t old_;
};

}  // namespace qxtest

#endif  // QX_QX_TEST_LOCALE_H_
