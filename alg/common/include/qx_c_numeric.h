// Text the library writes and reads with '.' as the decimal point whatever
// numeric locale the application set: stdio's printf and strtod follow the
// thread's locale, under which "0.5" would be written "0,5" and would not
// read back as a number. Internal to the library; never installed.
#ifndef QX_QX_C_NUMERIC_H_
#define QX_QX_C_NUMERIC_H_

#include <locale.h>

namespace qx::common {

// Runs the calling thread in the C numeric locale for the life of the
// object; the caller's locale is restored on return and other threads are
// not affected.
class CNumericScope {
public:
    CNumericScope() {
        static const locale_t kCNumeric = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        if (kCNumeric != static_cast<locale_t>(nullptr)) old_ = uselocale(kCNumeric);
    }
    ~CNumericScope() {
        if (old_ != static_cast<locale_t>(nullptr)) uselocale(old_);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t old_ = static_cast<locale_t>(nullptr);
};

}  // namespace qx::common

#endif  // QX_QX_C_NUMERIC_H_
