// Compile-time construction of the median selection networks of the square
// 8-bit median filters.
//
// A k x k window is handled as k columns of k values. The columns are sorted
// first (vertically, once per vector load, shared by every output that uses
// the column); then groups of adjacent sorted columns are merged, each group
// once per load and reused by the outputs it serves (buildSquareMedian). The
// merges are Batcher odd-even merges of sequences padded to a power of two
// with virtual +infinity wires (their comparators are dropped or become
// relabelings). Finally the whole instruction list is pruned backwards to
// what feeds the middle rank: a comparator of which only the minimum (only
// the maximum) is used becomes a single min (max) operation.
//
// Per 16-byte load of each window row: 5x5 116 min/max and 24 shifts for 12
// outputs, 7x7 310 min/max and 49 shifts for 10 outputs.
#ifndef QX_MEDIAN_NET_H_
#define QX_MEDIAN_NET_H_

#include <array>
#include <cstdint>

namespace qx::filter {
// Internal linkage: included by the SSE file.
namespace {

struct NetOp {
    uint8_t a;  // receives the minimum
    uint8_t b;  // receives the maximum
};

constexpr int kNetMaxOps = 1024;
constexpr int kNetMaxWires = 64;
constexpr int kInf = -1;

// A comparator list (each comparator puts the minimum on a, the maximum on b).
struct Network {
    std::array<NetOp, kNetMaxOps> ops{};
    int count = 0;
};

struct Seq {
    std::array<int, kNetMaxWires> w{};
    int n = 0;
};

// Batcher's odd-even merge of positions lo..hi (inclusive, a power-of-two
// count whose halves are sorted) with stride r, on logical positions that map
// to wires (or kInf).
constexpr void oddEvenMerge(std::array<int, 2 * kNetMaxWires>& pos, int lo, int hi, int r, Network& net) {
    auto cmp = [&](int i, int j) {
        const int wi = pos[i], wj = pos[j];
        if (wj == kInf) return;  // the larger side is +inf: nothing moves
        if (wi == kInf) {        // +inf below a real value: they swap places
            pos[i] = wj;
            pos[j] = kInf;
            return;
        }
        net.ops[net.count++] = NetOp{static_cast<uint8_t>(wi), static_cast<uint8_t>(wj)};
    };
    const int step = r * 2;
    if (step < hi - lo) {
        oddEvenMerge(pos, lo, hi, step, net);
        oddEvenMerge(pos, lo + r, hi, step, net);
        for (int i = lo + r; i < hi - r; i += step) cmp(i, i + r);
    } else {
        cmp(lo, lo + r);
    }
}

constexpr Seq mergeSeq(const Seq& A, const Seq& B, Network& net) {
    int p = 1;
    while (p < A.n || p < B.n) p *= 2;
    std::array<int, 2 * kNetMaxWires> pos{};
    for (int i = 0; i < 2 * p; ++i) pos[i] = kInf;
    for (int i = 0; i < A.n; ++i) pos[i] = A.w[i];
    for (int i = 0; i < B.n; ++i) pos[p + i] = B.w[i];
    if (p == 1) {
        oddEvenMerge(pos, 0, 1, 1, net);
    } else {
        oddEvenMerge(pos, 0, 2 * p - 1, 1, net);
    }
    Seq out{};
    out.n = A.n + B.n;
    for (int i = 0; i < out.n; ++i) out.w[i] = pos[i];
    return out;
}

// Merges the sequences pairwise until one sorted sequence remains.
constexpr Seq mergeAll(std::array<Seq, kNetMaxWires> seqs, int count, Network& net) {
    while (count > 1) {
        int m = 0;
        for (int i = 0; i + 1 < count; i += 2) seqs[m++] = mergeSeq(seqs[i], seqs[i + 1], net);
        if (count & 1) seqs[m++] = seqs[count - 1];
        count = m;
    }
    return seqs[0];
}

// ---------------------------------------------------------------------------
// Staged square median. Wires are 16-lane byte vectors; wire 0..k-1 hold the
// k window rows as loaded (lane j = column col + j). Stage 0 sorts them per
// lane: the sorted column of every lane, shared by all outputs that use the
// column. Each later stage merges two earlier stages, each taken shifted by a
// whole number of lanes (shifting stage s by d brings column j + d under lane
// j), so a merged group of adjacent columns is computed once per load and
// reused by the outputs it serves. The last stage holds all k x k values of
// the window of lane j sorted; everything not feeding its middle rank is
// pruned away.
enum InsKind : uint8_t { kInsExchange = 0, kInsMinOnly = 1, kInsMaxOnly = 2, kInsShiftCopy = 3 };

struct Ins {
    uint8_t kind;   // InsKind
    uint8_t a;      // exchange: receives the minimum; copy: destination
    uint8_t b;      // exchange: receives the maximum; copy: source
    uint8_t shift;  // copy: lanes to shift down
};

struct StagePlan {
    int a, sa;  // first input: stage index (0 = sorted columns) and lane shift
    int b, sb;  // second input
};

constexpr int kMaxIns = 1024;
constexpr int kMaxStageWires = 256;

struct SquareNet {
    std::array<Ins, kMaxIns> ins{};
    int count = 0;
    int wires = 0;  // wires used in total
    int out = 0;    // wire with the median after the last instruction
};

constexpr SquareNet buildSquareMedian(int k, const StagePlan* plan, int stages) {
    std::array<Ins, kMaxIns> all{};
    int n = 0;
    std::array<std::array<int, kNetMaxWires>, 8> rankWire{};  // per stage: rank -> wire
    std::array<int, 8> stageSize{};

    // Stage 0: per-lane sort of the k loaded rows.
    {
        Network net{};
        std::array<Seq, kNetMaxWires> seqs{};
        for (int i = 0; i < k; ++i) {
            seqs[i].n = 1;
            seqs[i].w[0] = i;
        }
        const Seq s = mergeAll(seqs, k, net);
        for (int i = 0; i < net.count; ++i) all[n++] = Ins{kInsExchange, net.ops[i].a, net.ops[i].b, 0};
        for (int i = 0; i < k; ++i) rankWire[0][i] = s.w[i];
        stageSize[0] = k;
    }
    int next = k;  // first free wire
    for (int st = 0; st < stages; ++st) {
        const StagePlan p = plan[st];
        const int na = stageSize[p.a], nb = stageSize[p.b];
        const int base = next;
        next += na + nb;
        for (int i = 0; i < na; ++i)
            all[n++] = Ins{kInsShiftCopy, static_cast<uint8_t>(base + i), static_cast<uint8_t>(rankWire[p.a][i]),
                           static_cast<uint8_t>(p.sa)};
        for (int i = 0; i < nb; ++i)
            all[n++] = Ins{kInsShiftCopy, static_cast<uint8_t>(base + na + i), static_cast<uint8_t>(rankWire[p.b][i]),
                           static_cast<uint8_t>(p.sb)};
        Seq A{}, B{};
        A.n = na;
        B.n = nb;
        for (int i = 0; i < na; ++i) A.w[i] = base + i;
        for (int i = 0; i < nb; ++i) B.w[i] = base + na + i;
        Network net{};
        const Seq m = mergeSeq(A, B, net);
        for (int i = 0; i < net.count; ++i) all[n++] = Ins{kInsExchange, net.ops[i].a, net.ops[i].b, 0};
        for (int i = 0; i < m.n; ++i) rankWire[st + 1][i] = m.w[i];
        stageSize[st + 1] = na + nb;
    }

    // Backward pruning to the middle rank of the last stage.
    SquareNet net{};
    net.wires = next;
    net.out = rankWire[stages][(k * k) / 2];
    std::array<bool, kMaxStageWires> need{};
    need[net.out] = true;
    std::array<Ins, kMaxIns> kept{};
    int nk = 0;
    for (int i = n - 1; i >= 0; --i) {
        Ins op = all[i];
        if (op.kind == kInsShiftCopy) {
            if (!need[op.a]) continue;
            need[op.a] = false;
            need[op.b] = true;
        } else {
            const bool na = need[op.a], nb = need[op.b];
            if (!na && !nb) continue;
            op.kind = (na && nb) ? kInsExchange : (na ? kInsMinOnly : kInsMaxOnly);
            need[op.a] = need[op.b] = true;
        }
        kept[nk++] = op;
    }
    for (int i = 0; i < nk; ++i) net.ins[i] = kept[nk - 1 - i];
    net.count = nk;
    return net;
}

// Stage plans: P = two adjacent columns, T = three, Q = four.
// 5x5: P = S + S>>1, T = P + S>>2, window = P + T>>2.
constexpr StagePlan kPlan5[] = {{0, 0, 0, 1}, {1, 0, 0, 2}, {1, 0, 2, 2}};
// 7x7: P = S + S>>1, Q = P + P>>2, T = P + S>>2, window = Q + T>>4.
constexpr StagePlan kPlan7[] = {{0, 0, 0, 1}, {1, 0, 1, 2}, {1, 0, 0, 2}, {2, 0, 3, 4}};

}  // namespace
}  // namespace qx::filter

#endif  // QX_MEDIAN_NET_H_
