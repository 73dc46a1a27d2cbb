// Compile-time construction of the median selection networks of the square
// 8-bit median filters.
//
// A k x k window is handled as k columns of k values. The columns are sorted
// first (vertically, once per vector load, shared by every output that uses
// the column); what remains is a merge of k sorted columns, built here from
// Batcher odd-even merges (sequences padded to a power of two with virtual
// +infinity wires, whose comparators are dropped or become relabelings) and
// then pruned backwards to the comparators that feed the middle rank. A kept
// comparator whose minimum (maximum) alone is used becomes a single max (min)
// operation.
#ifndef QX_ALG_FILTER_MEDIAN_NET_H
#define QX_ALG_FILTER_MEDIAN_NET_H

#include <array>
#include <cstdint>

namespace qxmed {

enum NetKind : uint8_t { kNetExchange = 0, kNetMinOnly = 1, kNetMaxOnly = 2 };

struct NetOp {
    uint8_t a;     // receives the minimum
    uint8_t b;     // receives the maximum
    uint8_t kind;  // NetKind
};

constexpr int kNetMaxOps = 1024;
constexpr int kNetMaxWires = 64;
constexpr int kInf = -1;

struct Network {
    std::array<NetOp, kNetMaxOps> ops{};
    int count = 0;
    int out = 0;  // wire holding the median at the end
    std::array<int, kNetMaxWires> rank{};  // sorts: wire holding the r-th smallest value
};

struct Seq {
    std::array<int, kNetMaxWires> w{};
    int n = 0;
};

// Batcher's odd-even merge of positions lo..hi (inclusive, a power-of-two
// count whose halves are sorted) with stride r, on logical positions that map
// to wires (or kInf).
constexpr void oddEvenMerge(std::array<int, 2 * kNetMaxWires>& pos, int lo, int hi, int r,
                            Network& net) {
    auto cmp = [&](int i, int j) {
        const int wi = pos[i], wj = pos[j];
        if (wj == kInf) return;  // the larger side is +inf: nothing moves
        if (wi == kInf) {        // +inf below a real value: they swap places
            pos[i] = wj;
            pos[j] = kInf;
            return;
        }
        net.ops[net.count++] = NetOp{static_cast<uint8_t>(wi), static_cast<uint8_t>(wj),
                                     kNetExchange};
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

// Sorting network for k wires 0..k-1 (the vertical column sort), unpruned;
// afterwards wire rank[r] holds the r-th smallest value.
constexpr Network buildSort(int k) {
    Network net{};
    std::array<Seq, kNetMaxWires> seqs{};
    for (int i = 0; i < k; ++i) {
        seqs[i].n = 1;
        seqs[i].w[0] = i;
    }
    const Seq s = mergeAll(seqs, k, net);
    for (int i = 0; i < k; ++i) net.rank[i] = s.w[i];
    return net;
}

// Median of a k x k window given k sorted columns: wire c * k + r holds the
// r-th smallest value of column c. Pruned to the middle rank.
constexpr Network buildMedianOfSortedColumns(int k) {
    Network full{};
    std::array<Seq, kNetMaxWires> seqs{};
    for (int c = 0; c < k; ++c) {
        seqs[c].n = k;
        for (int r = 0; r < k; ++r) seqs[c].w[r] = c * k + r;
    }
    const Seq s = mergeAll(seqs, k, full);
    const int target = s.w[(k * k) / 2];

    std::array<bool, kNetMaxWires> need{};
    need[target] = true;
    std::array<NetOp, kNetMaxOps> kept{};
    int nk = 0;
    for (int i = full.count - 1; i >= 0; --i) {
        NetOp op = full.ops[i];
        const bool na = need[op.a], nb = need[op.b];
        if (!na && !nb) continue;
        op.kind = (na && nb) ? kNetExchange : (na ? kNetMinOnly : kNetMaxOnly);
        need[op.a] = need[op.b] = true;
        kept[nk++] = op;
    }
    Network net{};
    for (int i = 0; i < nk; ++i) net.ops[i] = kept[nk - 1 - i];
    net.count = nk;
    net.out = target;
    return net;
}

}  // namespace qxmed

#endif  // QX_ALG_FILTER_MEDIAN_NET_H
