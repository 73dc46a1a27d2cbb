// Run-length region labelling: sizes, the plain run scan, label merging,
// domain forming, holes, selection, removal, sorting, measures and painting.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "qxbi_arith.h"
#include "qxbi_image.h"
#include "qxbi_region.h"
#include "region_internal.h"
#include "qx_scratch.h"

using qx::common::round128;

using qx::base::Caps;

namespace {

// Walks the chain of d: f(run).
template <typename F>
inline void forEachRun(QXBI_DOMAIN d, F f) {
    QXBI_DOMAIN_RUN* r = *d;
    if (!r) return;
    QXBI_DOMAIN_RUN* runs = QXBI_REG_GetDomainArrPointer(d)->runs;
    for (;;) {
        f(*r);
        if (r->next < 0) break;
        r = runs + r->next;
    }
}

template <typename F>
inline void forEachChainRun(QXBI_DOMAIN_RUN* first, QXBI_DOMAIN_RUN* runs, F f) {
    for (QXBI_DOMAIN_RUN* r = first; r;) {
        f(*r);
        r = r->next < 0 ? nullptr : runs + r->next;
    }
}

int32_t find(QXBI_LABEL_EQUIV* eq, int32_t x) {
    while (eq[x].a != x) {
        eq[x].a = eq[eq[x].a].a;
        x = eq[x].a;
    }
    return x;
}

inline int32_t className(int32_t label, QXBI_LABEL_EQUIV* eq) {
    if (label <= 0 || eq[label].a == 0) return label;
    return eq[find(eq, label)].b;
}

// Union by rank with path halving; the merged class keeps the name the
// member-list merging would give it: a's class name when a has a class, else
// b's class name when b has one, else a.
inline void merge(int32_t a, int32_t b, QXBI_LABEL_EQUIV* eq, uint32_t* ranks) {
    if (a == b || a <= 0 || b <= 0) return;
    int32_t ra = eq[a].a ? find(eq, a) : 0;
    int32_t rb = eq[b].a ? find(eq, b) : 0;
    if (ra != 0 && ra == rb) return;
    const int32_t name = ra ? eq[ra].b : (rb ? eq[rb].b : a);
    if (!ra) {
        eq[a].a = ra = a;
        if (ranks) ranks[a] = 0;
    }
    if (!rb) {
        eq[b].a = rb = b;
        if (ranks) ranks[b] = 0;
    }
    if (ranks) {
        if (ranks[ra] < ranks[rb]) std::swap(ra, rb);
        if (ranks[ra] == ranks[rb]) ++ranks[ra];
    }
    eq[rb].a = ra;
    eq[ra].b = name;
}

// Labels the runs of rows 0 .. rows-1 (raster order).
template <bool kConn8, bool kMulti>
void labelRuns(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount, uint32_t rows,
               uint32_t* labelCount, QXBI_LABEL_EQUIV* eq, uint32_t* ranks) {
    if (ranks) std::memset(ranks, 0, (size_t(runCount) + 1) * sizeof(uint32_t));
    int32_t nextLabel = 0;
    uint32_t idx = 0, prevBegin = 0, prevEnd = 0;
    for (uint32_t y = 0; y < rows && idx < runCount; ++y) {
        const uint32_t n = std::min(runsPerRow[y], runCount - idx);
        const uint32_t begin = idx, end = idx + n;
        uint32_t cursor = prevBegin;
        for (uint32_t ri = begin; ri < end; ++ri) {
            QXBI_DOMAIN_RUN& r = runs[ri];
            const int32_t reachLast = int32_t(r.last) + (kConn8 ? 1 : 0);
            const int32_t reachFirst = int32_t(r.first) - (kConn8 ? 1 : 0);
            int32_t a = 0;
            for (uint32_t pi = cursor; pi < prevEnd; ++pi) {
                const QXBI_DOMAIN_RUN& p = runs[pi];
                if (int32_t(p.first) > reachLast) break;
                const bool touch = int32_t(p.last) >= reachFirst && (!kMulti || p.cls == r.cls);
                if (touch) {
                    if (a == 0)
                        a = p.label;
                    else if (p.label != a)
                        merge(a, p.label, eq, ranks);
                }
                if (p.last > r.last) break;
                if (p.last < r.last) cursor = pi + 1;
            }
            // Any member of the class serves as the run's provisional label
            // (only class identity matters for later merges); the root keeps
            // later comparisons cheap.
            r.label = a == 0 ? ++nextLabel : (eq[a].a == 0 ? a : find(eq, a));
            r.next = -1;
        }
        prevBegin = begin;
        prevEnd = end;
        idx = end;
    }
    if (ranks) {
        // Class names per label once, then per run a lookup.
        for (int32_t l = 1; l <= nextLabel; ++l) ranks[l] = uint32_t(className(l, eq));
        for (uint32_t i = 0; i < idx; ++i) runs[i].label = int32_t(ranks[runs[i].label]);
    } else {
        for (uint32_t i = 0; i < idx; ++i) runs[i].label = className(runs[i].label, eq);
    }
    *labelCount = uint32_t(nextLabel);
}

}  // namespace

/* ---------------------------------------------------------------------------
 * Capacities and sizes
 * ------------------------------------------------------------------------- */

extern "C" {

int32_t QXBI_REG_max_domain_count(QXBI_SIZE size, uint32_t connectivity) {
    return int32_t(qx::base::capacities(size, connectivity, false).d);
}

int32_t QXBI_REG_max_run_count(QXBI_SIZE size, uint32_t connectivity) {
    return int32_t(qx::base::capacities(size, connectivity, false).r);
}

int32_t QXBI_REG_max_domain_count_multi_cls(QXBI_SIZE size) { return int32_t(qx::base::capacities(size, 8, true).d); }

uint64_t _QXBI_FindDomainModelSize_8u(QXBI_SIZE size, uint32_t connectivity, uint64_t* bytes) {
    const uint64_t b = qx::base::modelBytes(size, qx::base::capacities(size, connectivity, false));
    if (bytes) *bytes = b;
    return b;
}

void _QXBI_FindDomainBufferSize_8u(QXBI_SIZE size, uint32_t connectivity, uint64_t* bytes) {
    *bytes = qx::base::scratchBytes(qx::base::capacities(size, connectivity, false));
}

void _QXBI_FindDomainMultiClsModelSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    *bytes = qx::base::modelBytes(size, qx::base::capacities(size, 8, true));
}

void _QXBI_FindDomainMultiClsBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    *bytes = qx::base::scratchBytes(qx::base::capacities(size, 8, true));
}

void _QXBI_FindHoleModelSize_8u(QXBI_SIZE size, uint64_t* bytes) { _QXBI_FindDomainModelSize_8u(size, 8, bytes); }

void _QXBI_FindHoleBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    uint64_t b = 0;
    _QXBI_FindDomainBufferSize_8u(size, 8, &b);
    const uint64_t wh = (size.width < 1 || size.height < 1) ? 0 : uint64_t(size.width) * uint64_t(size.height);
    *bytes = b + wh;
}

void _QXBI_FillHoleRegionBufferSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    uint8_t* parts[3];
    QXBI_REG_AllocFillHoleRegionMem(size, nullptr, parts, bytes);
}

void _QXBI_GenDomainArrayImageDstSize_8u(QXBI_SIZE size, uint64_t* bytes) {
    *bytes = (size.width < 1 || size.height < 1) ? 0 : round128(uint64_t(size.width) * uint64_t(size.height));
}

// Bound on the domains of any model of the size: ((w + 1)(h + 1)) >> 1 holds
// every plain labelling, and a multi-class model can have one domain per
// pixel, so the larger of the two.
static uint64_t maxDomainNum(QXBI_SIZE s) {
    if (s.width < 0 || s.height < 0) return 0;
    const uint64_t half = ((uint64_t(s.width) + 1) * (uint64_t(s.height) + 1)) >> 1;
    return std::max(half, uint64_t(s.width) * uint64_t(s.height));
}

void _QXBI_SelectDomainAreaDstSize(QXBI_SIZE size, uint64_t* bytes) { *bytes = round128(4 * maxDomainNum(size)); }

void _QXBI_SortDomainBufferSize(QXBI_SIZE size, uint64_t* bytes) {
    // n reaches 2^62 for the largest sizes: 16 n does not fit 64 bits.
    const uint64_t n = maxDomainNum(size);
    qx::common::ScratchCarver c;
    c.take<uint8_t>(n, 16);
    c.take<uint8_t>(n, 8);
    c.take<uint8_t>(n, 8);
    *bytes = c.overflow() ? UINT64_MAX : c.bytes();
}

/* ---------------------------------------------------------------------------
 * Labelling steps
 * ------------------------------------------------------------------------- */

static void initModel(QXBI_SIZE size, Caps c, QXBI_DOMAIN_ARRAY* model) {
    uint8_t* base = reinterpret_cast<uint8_t*>(model);
    const uint32_t h = size.height > 0 ? uint32_t(size.height) : 0;
    model->width = size.width > 0 ? uint32_t(size.width) : 0;
    model->height = h;
    model->domainCount = 0;
    model->reserved0 = 0;
    model->runCount = 0;
    model->reserved1 = uint32_t(c.r);
    model->domains = reinterpret_cast<QXBI_DOMAIN_RUN**>(base + 128);
    model->runsPerRow = reinterpret_cast<uint32_t*>(base + 128 + round128(8 * uint64_t(c.d)));
    model->runs =
        reinterpret_cast<QXBI_DOMAIN_RUN*>(base + 128 + round128(8 * uint64_t(c.d)) + round128(4 * uint64_t(h)));
}

void QXBI_REG_InitFindDomainModel_8u(QXBI_SIZE size, uint32_t connectivity, QXBI_DOMAIN_ARRAY* model) {
    initModel(size, qx::base::capacities(size, connectivity, false), model);
}

void QXBI_REG_InitFindDomainMultiClsModel_8u(QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model) {
    initModel(size, qx::base::capacities(size, 8, true), model);
}

static void allocFindMem(QXBI_FIND_DOMAIN_CTX* ctx, QXBI_SIZE size, Caps c, uint8_t* base, uint64_t* bytes,
                         int32_t flag) {
    const uint64_t table = round128(8 * (uint64_t(c.d) + 1));
    if (flag == 0) {
        if (ctx && base) {
            ctx->equiv = reinterpret_cast<QXBI_LABEL_EQUIV*>(base);
            ctx->equiv2 = ctx->equiv;
        }
        *bytes = table;
        return;
    }
    const uint64_t h = size.height > 0 ? uint64_t(size.height) : 0;
    const uint64_t s0 = round128(8 * uint64_t(c.r)), s1 = round128(4 * uint64_t(c.r)), s2 = round128(4 * h),
                   s4 = round128(4 * (uint64_t(c.d) + 1));
    if (ctx && base) {
        ctx->block0 = base;
        ctx->block1 = base + s0;
        ctx->block2 = base + s0 + s1;
        ctx->equiv = reinterpret_cast<QXBI_LABEL_EQUIV*>(base + s0 + s1 + s2);
        ctx->equiv2 = ctx->equiv;
        ctx->block3 = base + s0 + s1 + s2 + table;
    }
    if (ctx) ctx->runCount = ctx->labelCount = 0;
    *bytes = s0 + s1 + s2 + table + s4;
}

void QXBI_REG_alloc_find_domain_mem_8u(QXBI_FIND_DOMAIN_CTX* ctx, QXBI_SIZE size, uint32_t connectivity, uint8_t* base,
                                       uint64_t* bytes, int32_t flag) {
    allocFindMem(ctx, size, qx::base::capacities(size, connectivity, false), base, bytes, flag);
}

void QXBI_REG_alloc_find_domain_multi_cls_mem_8u(QXBI_FIND_DOMAIN_CTX* ctx, QXBI_SIZE size, uint8_t* base,
                                                 uint64_t* bytes, int32_t flag) {
    allocFindMem(ctx, size, qx::base::capacities(size, 8, true), base, bytes, flag);
}

void QXBI_REG_get_one_run_ext(const uint8_t* row, int32_t width, uint32_t* x, int32_t rowIndex, QXBI_DOMAIN_RUN* run) {
    uint32_t e = *x;
    while (int64_t(e) < width && row[e] != 0) ++e;
    run->row = uint16_t(rowIndex);
    run->first = uint16_t(*x);
    run->last = uint16_t(e - 1);
    *x = e;
}

void QXBI_REG_get_one_run_ext_multi_cls(const uint8_t* row, int32_t width, uint32_t* x, int32_t rowIndex,
                                        QXBI_DOMAIN_RUN* run) {
    const uint8_t v = row[*x];
    uint32_t e = *x;
    while (int64_t(e) < width && row[e] == v) ++e;
    run->row = uint16_t(rowIndex);
    run->first = uint16_t(*x);
    run->last = uint16_t(e - 1);
    run->cls = v;
    *x = e;
}

int32_t QXBI_REG_label_class_name(int32_t label, QXBI_LABEL_EQUIV* equiv) { return className(label, equiv); }

void QXBI_REG_merge_label_equiv(int32_t a, int32_t b, QXBI_LABEL_EQUIV* eq, uint32_t* ranks) { merge(a, b, eq, ranks); }

void QXBI_REG_init_run_ext_label_conn4(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                       uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                       uint32_t* classHeads) {
    labelRuns<false, false>(runs, runsPerRow, runCount, rows, labelCount, equiv, classHeads);
}

void QXBI_REG_init_run_ext_label_conn8(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                       uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                       uint32_t* classHeads) {
    labelRuns<true, false>(runs, runsPerRow, runCount, rows, labelCount, equiv, classHeads);
}

void QXBI_REG_init_run_ext_label_conn4_multi_cls(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                                 uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                                 uint32_t* classHeads) {
    labelRuns<false, true>(runs, runsPerRow, runCount, rows, labelCount, equiv, classHeads);
}

void QXBI_REG_init_run_ext_label_conn8_multi_cls(QXBI_DOMAIN_RUN* runs, const uint32_t* runsPerRow, uint32_t runCount,
                                                 uint32_t rows, uint32_t* labelCount, QXBI_LABEL_EQUIV* equiv,
                                                 uint32_t* classHeads) {
    labelRuns<true, true>(runs, runsPerRow, runCount, rows, labelCount, equiv, classHeads);
}

void QXBI_REG_set_domain_array_ext(uint32_t runCount, QXBI_SIZE size, uint32_t labelCount, QXBI_DOMAIN_ARRAY* model) {
    model->width = uint32_t(std::max(size.width, 0));
    model->height = uint32_t(std::max(size.height, 0));
    model->runCount = runCount;
    QXBI_DOMAIN_RUN** table = model->domains;
    QXBI_DOMAIN_RUN* runs = model->runs;
    std::memset(table, 0, size_t(labelCount) * sizeof(*table));
    for (uint32_t i = runCount; i-- > 0;) {
        const int32_t l = runs[i].label;
        if (l < 1 || uint32_t(l) > labelCount) continue;
        QXBI_DOMAIN_RUN* head = table[l - 1];
        runs[i].next = head ? int32_t(head - runs) : -1;
        table[l - 1] = &runs[i];
    }
    int32_t k = 0;
    for (uint32_t e = 0; e < labelCount; ++e) {
        QXBI_DOMAIN_RUN* first = table[e];
        if (!first) continue;
        table[e] = nullptr;
        table[k] = first;
        forEachChainRun(first, runs, [k](QXBI_DOMAIN_RUN& r) { r.label = k; });
        ++k;
    }
    model->domainCount = k;
}

}  // extern "C"

namespace qx::base {

// Domain forming in linear passes, with the equivalence table (no longer
// needed once the final labels are set) as the label-to-domain map. Gives the
// same model as QXBI_REG_set_domain_array_ext.
static void formDomains(uint32_t runCount, QXBI_SIZE size, uint32_t labelCount, QXBI_DOMAIN_ARRAY* model,
                        QXBI_LABEL_EQUIV* eq) {
    model->width = uint32_t(std::max(size.width, 0));
    model->height = uint32_t(std::max(size.height, 0));
    model->runCount = runCount;
    QXBI_DOMAIN_RUN* runs = model->runs;
    for (uint32_t l = 0; l <= labelCount; ++l) eq[l].a = -1;
    for (uint32_t i = 0; i < runCount; ++i) {
        const int32_t l = runs[i].label;
        if (l >= 1 && uint32_t(l) <= labelCount) eq[l].a = 0;
    }
    int32_t k = 0;
    for (uint32_t l = 1; l <= labelCount; ++l)
        if (eq[l].a == 0) eq[l].a = k++;
    QXBI_DOMAIN_RUN** table = model->domains;
    std::memset(table, 0, size_t(labelCount) * sizeof(*table));
    for (uint32_t i = runCount; i-- > 0;) {
        const int32_t l = runs[i].label;
        if (l < 1 || uint32_t(l) > labelCount) continue;
        const int32_t d = eq[l].a;
        runs[i].label = d;
        runs[i].next = table[d] ? int32_t(table[d] - runs) : -1;
        table[d] = &runs[i];
    }
    model->domainCount = k;
}

uint32_t prepare(QXBI_DOMAIN_ARRAY* model, QXBI_SIZE size, uint32_t conn, bool multi) {
    if (multi)
        QXBI_REG_InitFindDomainMultiClsModel_8u(size, model);
    else
        QXBI_REG_InitFindDomainModel_8u(size, conn, model);
    return modelRunCap(model);
}

void labelAndForm(QXBI_DOMAIN_ARRAY* model, QXBI_SIZE size, uint8_t* buffer, uint32_t conn, bool multi) {
    QXBI_FIND_DOMAIN_CTX ctx{};
    uint64_t bytes = 0;
    if (multi)
        QXBI_REG_alloc_find_domain_multi_cls_mem_8u(&ctx, size, buffer, &bytes, 0);
    else
        QXBI_REG_alloc_find_domain_mem_8u(&ctx, size, conn, buffer, &bytes, 0);
    const uint32_t runCount = model->runCount;
    const uint32_t rows = model->height;
    std::memset(ctx.equiv, 0, (size_t(runCount) + 1) * sizeof(QXBI_LABEL_EQUIV));
    // The domain table doubles as the rank array of the merging; it is rebuilt
    // when the domains are formed.
    uint32_t* ranks = reinterpret_cast<uint32_t*>(model->domains);
    uint32_t labels = 0;
    // [4-connected][multi-class]
    using LabelRuns = decltype(&QXBI_REG_init_run_ext_label_conn4);
    static constexpr LabelRuns kLabelRuns[2][2] = {
        {QXBI_REG_init_run_ext_label_conn8, QXBI_REG_init_run_ext_label_conn8_multi_cls},
        {QXBI_REG_init_run_ext_label_conn4, QXBI_REG_init_run_ext_label_conn4_multi_cls}};
    kLabelRuns[conn == 4][multi](model->runs, model->runsPerRow, runCount, rows, &labels, ctx.equiv, ranks);
    formDomains(runCount, size, labels, model, ctx.equiv);
}

void findDomainSerial(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model, uint8_t* buffer,
                      uint32_t conn, QXBI_DOMAIN_ARRAY** out, bool multi, RowScan scan) {
    if (!scratchUsable(size, buffer)) return;
    const uint32_t cap = prepare(model, size, conn, multi);
    if (out) *out = model;
    if (size.width < 1 || size.height < 1) return;
    const QXBI_SIZE ls = labelSize(size);
    model->width = uint32_t(ls.width);
    model->height = uint32_t(ls.height);
    uint32_t n = 0;
    for (int32_t y = 0; y < ls.height; ++y) {
        const uint32_t k = scan(src + int64_t(y) * srcStep, ls.width, y, model->runs, n, cap);
        model->runsPerRow[y] = k;
        n += k;
    }
    model->runCount = n;
    labelAndForm(model, ls, buffer, conn, multi);
}

}  // namespace qx::base

namespace {

// The centre of the domain's pixels from their coordinate sums and the area.
void centreOfArea(QXBI_DOMAIN d, float area, float centre[2]) {
    int64_t sx = 0, sy = 0;
    if (*d) QXBI_REG_DomainCenterRun(*d, QXBI_REG_GetDomainArrPointer(d)->runs, &sx, &sy);
    centre[0] = float(sx) / area + 0.5f;
    centre[1] = float(sy) / area + 0.5f;
}

}  // namespace

extern "C" {

void _QXBI_FindDomain_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                             uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out) {
    qx::base::findDomainSerial(src, srcStep, size, model, buffer, connectivity, out, false,
                               qx::base::scanRowPlain<false>);
}

void _QXBI_FindDomainMultiCls_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                                     uint8_t* buffer, uint32_t connectivity, QXBI_DOMAIN_ARRAY** out) {
    qx::base::findDomainSerial(src, srcStep, size, model, buffer, connectivity, out, true,
                               qx::base::scanRowPlain<true>);
}

/* ---------------------------------------------------------------------------
 * Holes
 * ------------------------------------------------------------------------- */

}  // extern "C"

namespace {

// Removes every domain for which drop(d) holds, leaving the model exactly as
// _QXBI_RemoveDomain called for each of them, from the last to the first,
// leaves it: removed runs labelled -1 and taken off their row's count and the
// run count; the kept domains moved down in order, their runs' labels lowered
// by the number of removed domains before them; the freed table entries
// cleared. One pass: removing one at a time moves every later domain once per
// removal, which for the background pockets along the border of an image full
// of small holes took time cubic in its side. drop sees each domain in its
// place, before any later one has moved.
template <typename F>
void removeDomainsWhere(QXBI_DOMAIN_ARRAY* model, F drop) {
    QXBI_DOMAIN_RUN** table = model->domains;
    QXBI_DOMAIN_RUN* runs = model->runs;
    const int32_t n = model->domainCount;
    int32_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (drop(table + i)) {
            forEachChainRun(table[i], runs, [model](QXBI_DOMAIN_RUN& r) {
                r.label = -1;
                if (r.row < model->height && model->runsPerRow[r.row] > 0) --model->runsPerRow[r.row];
                if (model->runCount > 0) --model->runCount;
            });
            continue;
        }
        const int32_t removed = i - k;
        if (removed > 0) {
            table[k] = table[i];
            forEachChainRun(table[k], runs, [removed](QXBI_DOMAIN_RUN& r) { r.label -= removed; });
        }
        ++k;
    }
    for (int32_t i = k; i < n; ++i) table[i] = nullptr;
    model->domainCount = k;
}

}  // namespace

extern "C" {

void _QXBI_FindHole_8u_C1R(const uint8_t* src, int32_t srcStep, QXBI_SIZE size, QXBI_DOMAIN_ARRAY* model,
                           uint8_t* buffer, QXBI_DOMAIN_ARRAY** out) {
    if (size.width < 1 || size.height < 1) {
        QXBI_REG_InitFindDomainModel_8u(size, 8, model);
        if (out) *out = model;
        return;
    }
    if (!qx::base::scratchUsable(size, buffer)) return;
    uint64_t scratch = 0;
    _QXBI_FindDomainBufferSize_8u(size, 8, &scratch);
    uint8_t* comp = buffer + scratch;
    _QXBI_BinComplement_8u_C1R(src, srcStep, comp, size.width, size);
    _QXBI_FindDomain_8u_C1R(comp, size.width, size, model, buffer, 8, out);
    const QXBI_SIZE ls = qx::base::labelSize(size);
    removeDomainsWhere(model, [ls](QXBI_DOMAIN d) {
        QXBI_RECT r;
        _QXBI_DomainBoundRect(d, &r);
        return r.x == 0 || r.y == 0 || r.x + r.width == ls.width || r.y + r.height == ls.height;
    });
    if (out) *out = model;
}

void QXBI_REG_AllocFillHoleRegionMem(QXBI_SIZE size, uint8_t* base, uint8_t* parts[3], uint64_t* bytes) {
    uint64_t img = 0, model = 0, scratch = 0;
    _QXBI_GenDomainArrayImageDstSize_8u(size, &img);
    _QXBI_FindHoleModelSize_8u(size, &model);
    _QXBI_FindHoleBufferSize_8u(size, &scratch);
    model = round128(model);
    scratch = round128(scratch);
    if (base) {
        parts[0] = base;
        parts[1] = base + img;
        parts[2] = base + img + model;
    }
    *bytes = img + model + scratch;
}

void _QXBI_FillHoleRegion_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, QXBI_SIZE size,
                                 uint8_t* buffer) {
    if (size.width < 1 || size.height < 1) return;
    // The hole model (pointers) follows the image copy on a 128-byte offset.
    if (!qx::common::alignedFor<QXBI_DOMAIN_ARRAY>(buffer)) return;
    uint8_t* parts[3];
    uint64_t bytes = 0;
    QXBI_REG_AllocFillHoleRegionMem(size, buffer, parts, &bytes);
    _QXBI_Copy_8u_C1R(src, srcStep, parts[0], size.width, size);
    QXBI_DOMAIN_ARRAY* model = reinterpret_cast<QXBI_DOMAIN_ARRAY*>(parts[1]);
    QXBI_DOMAIN_ARRAY* out = nullptr;
    _QXBI_FindHole_8u_C1R(parts[0], size.width, size, model, parts[2], &out);
    _QXBI_GenDomainArrayImage_8u_C1R(dst, dstStep, size, model);
    // The region comes from the copy, not from src: painting the holes clears
    // dst first, which clears src too when dst is src (in place), and the
    // union with src would then keep the holes alone. The copy holds the same
    // pixels, so a separate dst gets the same result.
    _QXBI_BinUnion_8u_C1IR(dst, dstStep, parts[0], size.width, size);
}

/* ---------------------------------------------------------------------------
 * Domains of a model
 * ------------------------------------------------------------------------- */

void _QXBI_DomainCount(const QXBI_DOMAIN_ARRAY* model, uint32_t* count) { *count = uint32_t(model->domainCount); }

void _QXBI_SelectDomainIndex(const QXBI_DOMAIN_ARRAY* model, int32_t index, QXBI_DOMAIN* out) {
    *out = model->domains + index;
}

void _QXBI_SelectDomainArea(const QXBI_DOMAIN_ARRAY* model, int32_t minArea, int32_t maxArea, uint32_t* indices,
                            uint32_t* count) {
    uint32_t n = 0;
    for (int32_t i = 0; i < model->domainCount; ++i) {
        uint32_t a = 0;
        _QXBI_DomainArea(model->domains + i, &a);
        // The unsigned count against the signed bounds: an area beyond 2^31
        // is not a negative one.
        if (int64_t{a} >= minArea && int64_t{a} <= maxArea) indices[n++] = uint32_t(i);
    }
    *count = n;
}

QXBI_DOMAIN_ARRAY* QXBI_REG_GetDomainArrPointer(QXBI_DOMAIN d) {
    const int64_t label = (*d)->label;
    return reinterpret_cast<QXBI_DOMAIN_ARRAY*>(reinterpret_cast<uint8_t*>(d) - 8 * label - 128);
}

void QXBI_REG_InvalidDomainRunLen(QXBI_DOMAIN d) {
    QXBI_DOMAIN_RUN* first = *d;
    if (!first) return;
    QXBI_DOMAIN_RUN* runs = QXBI_REG_GetDomainArrPointer(d)->runs;
    forEachChainRun(first, runs, [](QXBI_DOMAIN_RUN& r) { r.label = -1; });
}

uint32_t QXBI_REG_GetPreRunCount(const uint32_t* runsPerRow, int32_t rows) {
    uint32_t s = 0;
    for (int32_t i = 0; i < rows; ++i) s += runsPerRow[i];
    return s;
}

void _QXBI_RemoveDomain(QXBI_DOMAIN_ARRAY* model, int32_t index) {
    if (index < 0 || index >= model->domainCount) return;
    QXBI_DOMAIN_RUN** table = model->domains;
    QXBI_DOMAIN_RUN* runs = model->runs;
    const int32_t oldCount = model->domainCount;
    model->domainCount = oldCount - 1;
    forEachChainRun(table[index], runs, [model](QXBI_DOMAIN_RUN& r) {
        r.label = -1;
        if (r.row < model->height && model->runsPerRow[r.row] > 0) --model->runsPerRow[r.row];
        if (model->runCount > 0) --model->runCount;
    });
    for (int32_t k = index + 1; k < oldCount; ++k) {
        table[k - 1] = table[k];
        forEachChainRun(table[k - 1], runs, [](QXBI_DOMAIN_RUN& r) { --r.label; });
    }
    table[oldCount - 1] = nullptr;
}

}  // extern "C"

// Quicksort of the (key, index) pairs. The partition is the classic one with
// the first pair as pivot; the loop recurses into the smaller side and
// iterates over the larger one, so the stack stays O(log n) deep. The two
// sides are disjoint, so the order they are processed in does not change the
// result.
//
// A pivot whose key is in order with every later key (the downward scan
// reaches it) moves nothing: the pivot stays first and the range goes on one
// pair later. Equal keys (domains of one area) and keys already in order (top
// rows of domains in raster order) would take this step once per pair, each
// step a scan of the whole range: quadratic, minutes for a million domains.
// The downward scan therefore also notes the lowest position whose key is out
// of order with a later key; every position before it would again move
// nothing, so the range goes on from there at once (none: the range is in
// order and stays as it is). The pairs end exactly where the one-step-at-a-
// time procedure puts them.
template <bool kDescend>
static bool keysInOrder(int32_t a, int32_t b) {
    return kDescend ? a >= b : a <= b;
}

template <bool kDescend>
static void sortKeys(QXBI_SORT_KEY* p, int32_t lo, int32_t hi) {
    while (lo < hi) {
        const QXBI_SORT_KEY pivot = p[lo];
        int32_t i = lo, j = hi;
        // First downward scan; m is the key in order with all keys above j,
        // c the lowest position seen whose key is out of order with a later one.
        int32_t m = p[hi].key, c = -1;
        while (j > i && keysInOrder<kDescend>(pivot.key, p[j].key)) {
            if (keysInOrder<kDescend>(p[j].key, m))
                m = p[j].key;
            else
                c = j;
            --j;
        }
        if (j == lo) {
            if (c < 0) return;
            lo = c;
            continue;
        }
        for (;;) {
            p[i] = p[j];
            while (i < j && keysInOrder<kDescend>(p[i].key, pivot.key)) ++i;
            p[j] = p[i];
            if (i >= j) break;
            while (j > i && keysInOrder<kDescend>(pivot.key, p[j].key)) --j;
        }
        p[i] = pivot;
        if (i - lo < hi - i) {
            if (i - 1 > lo) sortKeys<kDescend>(p, lo, i - 1);
            lo = i + 1;
        } else {
            if (hi > i + 1) sortKeys<kDescend>(p, i + 1, hi);
            hi = i - 1;
        }
    }
}

// The same quicksort for long ranges of the domain sort, with the key range of
// every block of kKeyBlock pairs kept in a tree of minima and maxima in the
// sort's spare scratch. A pivot that is the least or the greatest key of a long
// range among many equal ones (areas of a few sizes, such as the specks of a
// noisy image) splits off a few pairs per partition, each partition a scan of
// the whole range: a quarter of an hour for 1.7 million domains of two sizes,
// minutes for the specks of a noisy 4096 x 4096 image. Here each scan is a
// search for the next key that stops it, and each copy updates its block, so a
// partition costs its copies, not its length; every copy and every stop is the
// one the procedure makes, and ranges of kKeyReplayMin pairs or fewer go to
// sortKeys, so the pairs end exactly where the procedure puts them.
namespace {

constexpr int32_t kKeyBlock = 8;
constexpr int32_t kKeyReplayMin = 256;

class KeyBlockTree {
public:
    // node: room for nodeBytes(n) bytes on a 4-byte boundary.
    KeyBlockTree(QXBI_SORT_KEY* p, int32_t n, int32_t (*node)[2]) : p_(p), n_(n), node_(node) {
        const int64_t blocks = (int64_t(n) + kKeyBlock - 1) / kKeyBlock;
        while (leaves_ < blocks) leaves_ <<= 1;
        for (int32_t b = 0; b < leaves_; ++b) leafOf(b, node_[leaves_ + b]);
        for (int32_t k = leaves_ - 1; k >= 1; --k) joinChildren(k, node_[k]);
    }

    static uint64_t nodeBytes(int32_t n) {
        uint64_t leaves = 1;
        while (leaves < (uint64_t(n) + kKeyBlock - 1) / kKeyBlock) leaves <<= 1;
        return 2 * leaves * sizeof(int32_t[2]);
    }

    QXBI_SORT_KEY* pairs() const { return p_; }

    // p[x] = v, with the key ranges of x's block and its ancestors renewed.
    void write(int32_t x, const QXBI_SORT_KEY& v) {
        p_[x] = v;
        int32_t k = leaves_ + x / kKeyBlock;
        leafOf(k - leaves_, node_[k]);
        for (k >>= 1; k >= 1; k >>= 1) {
            int32_t m[2];
            joinChildren(k, m);
            if (m[0] == node_[k][0] && m[1] == node_[k][1]) break;
            node_[k][0] = m[0];
            node_[k][1] = m[1];
        }
    }

    // Last (kLast) or first position of [l, r] whose key is above (kAbove)
    // or below the pivot key; -1 when none is.
    template <bool kLast, bool kAbove>
    int32_t find(int32_t l, int32_t r, int32_t pivot) const {
        if (l > r) return -1;
        const int32_t bl = l / kKeyBlock, br = r / kKeyBlock;
        if (bl == br) return scan<kLast, kAbove>(l, r, pivot);
        const int32_t nearEnd = kLast ? scan<kLast, kAbove>(br * kKeyBlock, r, pivot)
                                      : scan<kLast, kAbove>(l, bl * kKeyBlock + kKeyBlock - 1, pivot);
        if (nearEnd >= 0) return nearEnd;
        if (br - bl > 1) {
            const int32_t b = findBlock<kLast, kAbove>(1, 0, leaves_ - 1, bl + 1, br - 1, pivot);
            if (b >= 0) return scan<kLast, kAbove>(b * kKeyBlock, b * kKeyBlock + kKeyBlock - 1, pivot);
        }
        return kLast ? scan<kLast, kAbove>(l, bl * kKeyBlock + kKeyBlock - 1, pivot)
                     : scan<kLast, kAbove>(br * kKeyBlock, r, pivot);
    }

private:
    template <bool kAbove>
    static bool stops(int32_t key, int32_t pivot) {
        return kAbove ? key > pivot : key < pivot;
    }

    template <bool kLast, bool kAbove>
    int32_t scan(int32_t l, int32_t r, int32_t pivot) const {
        if (kLast) {
            for (int32_t x = r; x >= l; --x)
                if (stops<kAbove>(p_[x].key, pivot)) return x;
        } else {
            for (int32_t x = l; x <= r; ++x)
                if (stops<kAbove>(p_[x].key, pivot)) return x;
        }
        return -1;
    }

    // Last or first block of [a, b] holding a key that stops, below node k
    // (blocks nl .. nr); -1 when none does.
    template <bool kLast, bool kAbove>
    int32_t findBlock(int32_t k, int32_t nl, int32_t nr, int32_t a, int32_t b, int32_t pivot) const {
        if (nr < a || nl > b || !stops<kAbove>(node_[k][kAbove ? 1 : 0], pivot)) return -1;
        if (nl == nr) return nl;
        const int32_t mid = nl + (nr - nl) / 2;
        const int32_t first = kLast ? findBlock<kLast, kAbove>(2 * k + 1, mid + 1, nr, a, b, pivot)
                                    : findBlock<kLast, kAbove>(2 * k, nl, mid, a, b, pivot);
        if (first >= 0) return first;
        return kLast ? findBlock<kLast, kAbove>(2 * k, nl, mid, a, b, pivot)
                     : findBlock<kLast, kAbove>(2 * k + 1, mid + 1, nr, a, b, pivot);
    }

    void leafOf(int32_t b, int32_t out[2]) const {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        const int64_t end = std::min<int64_t>(n_, (int64_t(b) + 1) * kKeyBlock);
        for (int64_t x = int64_t(b) * kKeyBlock; x < end; ++x) {
            lo = std::min(lo, p_[x].key);
            hi = std::max(hi, p_[x].key);
        }
        out[0] = lo;
        out[1] = hi;
    }

    void joinChildren(int32_t k, int32_t out[2]) const {
        out[0] = std::min(node_[2 * k][0], node_[2 * k + 1][0]);
        out[1] = std::max(node_[2 * k][1], node_[2 * k + 1][1]);
    }

    QXBI_SORT_KEY* p_;
    int32_t n_;
    int32_t leaves_ = 1;
    int32_t (*node_)[2];
};

// The procedure of sortKeys on p[lo .. hi]: the downward scan stops at a key
// out of order with the pivot (ascending: below it), the upward scan at a key
// out of order the other way.
template <bool kDescend>
void replayKeys(KeyBlockTree& t, int32_t lo, int32_t hi) {
    QXBI_SORT_KEY* p = t.pairs();
    while (hi - lo >= kKeyReplayMin) {
        const QXBI_SORT_KEY pivot = p[lo];
        int32_t i = lo, j = hi;
        for (;;) {
            const int32_t down = t.find<true, kDescend>(i + 1, j, pivot.key);
            j = down < 0 ? i : down;
            if (i == j) break;
            t.write(i, p[j]);
            const int32_t up = t.find<false, !kDescend>(i, j - 1, pivot.key);
            i = up < 0 ? j : up;
            if (i == j) break;
            t.write(j, p[i]);
        }
        t.write(i, pivot);
        if (i - lo < hi - i) {
            if (i - 1 > lo) replayKeys<kDescend>(t, lo, i - 1);
            lo = i + 1;
        } else {
            if (hi > i + 1) replayKeys<kDescend>(t, i + 1, hi);
            hi = i - 1;
        }
    }
    if (hi > lo) sortKeys<kDescend>(p, lo, hi);
}

// Sorts pairs[0 .. n-1]; spare: scratch the sort may overwrite, of spareBytes.
template <bool kDescend>
void sortDomainKeys(QXBI_SORT_KEY* pairs, int32_t n, uint8_t* spare, uint64_t spareBytes) {
    if (n <= kKeyReplayMin || KeyBlockTree::nodeBytes(n) > spareBytes) {
        if (n > 1) sortKeys<kDescend>(pairs, 0, n - 1);
        return;
    }
    KeyBlockTree t(pairs, n, reinterpret_cast<int32_t(*)[2]>(spare));
    replayKeys<kDescend>(t, 0, n - 1);
}

}  // namespace

extern "C" {

// Positions relative to lo: a range at either end of the 32-bit index range
// must not step to lo - 1 or hi + 1.
void _QXBI_SortDomainKeysAscend(QXBI_SORT_KEY* pairs, int32_t lo, int32_t hi) {
    if (hi > lo) sortKeys<false>(pairs + lo, 0, int32_t(int64_t(hi) - lo));
}

void _QXBI_SortDomainKeysDescend(QXBI_SORT_KEY* pairs, int32_t lo, int32_t hi) {
    if (hi > lo) sortKeys<true>(pairs + lo, 0, int32_t(int64_t(hi) - lo));
}

void _QXBI_SortDomainBoundRects(QXBI_DOMAIN_RUN* const* table, int32_t count, QXBI_RECT* rects) {
    for (int32_t i = 0; i < count; ++i) _QXBI_DomainBoundRect(const_cast<QXBI_DOMAIN>(table + i), &rects[i]);
}

void _QXBI_SortDomainArray(QXBI_DOMAIN_ARRAY* model, uint32_t mode, uint8_t* buffer) {
    if (mode > 4) return;
    const int32_t n = model->domainCount;
    if (n < 1) return;
    // The buffer keeps the table's pointers: off their boundary it is refused.
    if (!qx::common::alignedFor<QXBI_DOMAIN_RUN*>(buffer)) return;
    QXBI_DOMAIN_RUN** table = model->domains;
    QXBI_SORT_KEY* pairs;
    QXBI_DOMAIN_RUN** saved;
    if (mode == 0) {
        pairs = reinterpret_cast<QXBI_SORT_KEY*>(buffer);
        saved = reinterpret_cast<QXBI_DOMAIN_RUN**>(buffer + 8 * size_t(n));
        for (int32_t i = 0; i < n; ++i) {
            uint32_t a = 0;
            _QXBI_DomainArea(table + i, &a);
            // An area beyond 2^31 keys as the largest int32: the pixels of a
            // labelled image (at most 2^32) leave room for one such domain.
            pairs[i] = QXBI_SORT_KEY{int32_t(std::min<uint32_t>(a, INT32_MAX)), i};
        }
        std::memcpy(saved, table, size_t(n) * sizeof(*table));
        // The size function's block holds 32 bytes a domain: behind the
        // pairs and the saved table, 16 bytes a domain are spare.
        sortDomainKeys<true>(pairs, n, buffer + 16 * size_t(n), 16 * uint64_t(n));
    } else {
        saved = reinterpret_cast<QXBI_DOMAIN_RUN**>(buffer);
        QXBI_RECT* rects = reinterpret_cast<QXBI_RECT*>(buffer + 8 * size_t(n));
        pairs = reinterpret_cast<QXBI_SORT_KEY*>(buffer + 24 * size_t(n));
        std::memcpy(saved, table, size_t(n) * sizeof(*table));
        _QXBI_SortDomainBoundRects(table, n, rects);
        for (int32_t i = 0; i < n; ++i) {
            const QXBI_RECT& r = rects[i];
            const int32_t key = mode == 1 ? r.y : mode == 2 ? r.y + r.height - 1 : mode == 3 ? r.x : r.x + r.width - 1;
            pairs[i] = QXBI_SORT_KEY{key, i};
        }
        // The rectangles are spent once the keys are formed.
        sortDomainKeys<false>(pairs, n, reinterpret_cast<uint8_t*>(rects), 16 * uint64_t(n));
    }
    QXBI_DOMAIN_RUN* runs = model->runs;
    for (int32_t k = 0; k < n; ++k) {
        table[k] = saved[pairs[k].index];
        forEachChainRun(table[k], runs, [k](QXBI_DOMAIN_RUN& r) { r.label = k; });
    }
}

/* ---------------------------------------------------------------------------
 * Measures
 * ------------------------------------------------------------------------- */

// Areas are summed as unsigned counts: a domain of a 65536-wide image can hold
// more than 2^31 pixels, which a signed 32-bit sum does not.
void _QXBI_DomainArea(QXBI_DOMAIN d, uint32_t* area) {
    uint32_t a = 0;
    forEachRun(d, [&a](const QXBI_DOMAIN_RUN& r) { a += uint32_t(int32_t(r.last) - int32_t(r.first) + 1); });
    *area = a;
}

void _QXBI_DomainBoundRectAndArea(QXBI_DOMAIN d, uint32_t* area, QXBI_RECT* rect) {
    uint32_t a = 0;
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    forEachRun(d, [&](const QXBI_DOMAIN_RUN& r) {
        a += uint32_t(int32_t(r.last) - int32_t(r.first) + 1);
        x0 = std::min(x0, int32_t(r.first));
        x1 = std::max(x1, int32_t(r.last));
        y0 = std::min(y0, int32_t(r.row));
        y1 = std::max(y1, int32_t(r.row));
    });
    if (area) *area = a;
    if (x0 > x1) {  // no run (the area alone would not tell 2^32 pixels from none)
        *rect = QXBI_RECT{0, 0, 0, 0};
        return;
    }
    *rect = QXBI_RECT{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void _QXBI_DomainBoundRect(QXBI_DOMAIN d, QXBI_RECT* rect) { _QXBI_DomainBoundRectAndArea(d, nullptr, rect); }

void QXBI_REG_DomainCenterRun(const QXBI_DOMAIN_RUN* firstRun, const QXBI_DOMAIN_RUN* runs, int64_t* sumX,
                              int64_t* sumY) {
    for (const QXBI_DOMAIN_RUN* r = firstRun; r;) {
        const int64_t f = r->first, l = r->last, len = l - f + 1;
        *sumX += ((f + l) * len) >> 1;
        *sumY += int64_t(r->row) * len;
        r = r->next < 0 ? nullptr : runs + r->next;
    }
}

void _QXBI_DomainCenterWithArea(QXBI_DOMAIN d, int32_t area, float centre[2]) { centreOfArea(d, float(area), centre); }

void _QXBI_DomainCenter(QXBI_DOMAIN d, float centre[2]) {
    uint32_t a = 0;
    _QXBI_DomainArea(d, &a);
    // The area as the unsigned count: beyond 2^31 pixels a signed one turns negative.
    centreOfArea(d, float(a), centre);
}

/* ---------------------------------------------------------------------------
 * Painting
 * ------------------------------------------------------------------------- */

void _QXBI_DrawDomain_8u_C1IR(uint8_t* img, int32_t step, QXBI_DOMAIN d) {
    forEachRun(d, [&](const QXBI_DOMAIN_RUN& r) {
        std::memset(img + int64_t(r.row) * step + r.first, 255, size_t(r.last - r.first + 1));
    });
}

void _QXBI_DrawDomainROI_8u_C1IR(uint8_t* img, QXBI_POINT origin, int32_t step, QXBI_DOMAIN d) {
    forEachRun(d, [&](const QXBI_DOMAIN_RUN& r) {
        std::memset(img + (int64_t(r.row) - origin.y) * step + (int64_t(r.first) - origin.x), 255,
                    size_t(r.last - r.first + 1));
    });
}

void _QXBI_GenDomainArrayImage_8u_C1R(uint8_t* dst, int32_t dstStep, QXBI_SIZE size, const QXBI_DOMAIN_ARRAY* model) {
    if (size.width < 1 || size.height < 1) return;
    _QXBI_Set_8u_C1R(0, dst, dstStep, size);
    // Runs are painted where they lie inside the region: a model labelled
    // from a larger image has runs beyond it.
    for (int32_t i = 0; i < model->domainCount; ++i)
        forEachRun(model->domains + i, [&](const QXBI_DOMAIN_RUN& r) {
            const int32_t last = std::min<int32_t>(r.last, size.width - 1);
            if (r.row >= size.height || r.first > last) return;
            std::memset(dst + int64_t(r.row) * dstStep + r.first, 255, size_t(last - r.first + 1));
        });
}

}  // extern "C"
