#pragma once
// Linear systems (I - gamma J) x = b whose Jacobian J is block tridiagonal
// with 2 x 2 blocks, as that of the interleaved totals is: the equation of a
// grid point couples its own two totals and those of its two neighbours.
// J is kept as it was evaluated, so that a new gamma needs no new J; the
// matrix is factored by block elimination (the block Thomas algorithm)
// without pivoting, which the diagonal dominance of I - gamma J for
// transport makes safe; a singular pivot block is reported, not hidden.
// The elimination runs from both ends towards the middle block, so that a
// factorisation and each sweep of a solve are two independent chains of
// 2 x 2 products (half as long, and overlapping in the processor), and the
// factors are kept premultiplied by the inverse pivots, so that a sweep
// carries one 2 x 2 product from block to block.

#include <vector>

namespace gradbind {

class BlockTridiagonal {
public:
    explicit BlockTridiagonal(int blocks);

    // Doubles kept per block row: the three blocks of J and three of the
    // factors.
    static constexpr int doubles_per_block = 24;

    int blocks() const { return blocks_; }
    // Element (r, c) of the blocks of J in block row m: below the diagonal
    // (block column m - 1), on it (m) and above it (m + 1); r, c are 0 or 1.
    double& lower(int m, int r, int c) { return lower_[index(m, r, c)]; }
    double& diagonal(int m, int r, int c) { return diagonal_[index(m, r, c)]; }
    double& upper(int m, int r, int c) { return upper_[index(m, r, c)]; }

    // Eliminates I - gamma J below the diagonal; false when a pivot block is
    // singular or not finite (the factors are then not usable for solve).
    bool factor(double gamma);
    // Solves the factored system: b on entry, x on return (x may be b), two
    // values per block row.
    void solve(const double* b, double* x) const;

private:
    static int index(int m, int r, int c) { return 4 * m + 2 * r + c; }
    // Eliminates block m, `previous` the block before it on its side (-1:
    // none, previous_back its back factor), `towards` the block of J that
    // couples m to it and `away` the one to the next.
    bool eliminate(double gamma, int m, int previous, const double* towards, const double* away,
                   const double* previous_back);
    // P_m^-1 and its products with the blocks a_sweep, a_back of I - gamma J
    // as block m's factors; false when the pivot block is singular.
    bool keep_factors(int m, const double* pivot, const double* a_sweep, const double* a_back);

    int blocks_;
    std::vector<double> lower_, diagonal_, upper_;
    // With A = I - gamma J and P_m its eliminated diagonal blocks: P_m^-1,
    // and P_m^-1 times the block of A towards the middle (sweep) and away
    // from it (back substitution); for the middle block P^-1 A_lower and
    // P^-1 A_upper.
    std::vector<double> pivot_inverse_, sweep_factor_, back_factor_;
};

}  // namespace gradbind
