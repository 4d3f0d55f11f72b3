#pragma once
// Linear systems whose matrix is block tridiagonal with 2 x 2 blocks, as the
// Newton matrix I - gamma J of the interleaved totals is: the equation of a
// grid point couples its own two totals and those of its two neighbours.
// Solved by block elimination (the block Thomas algorithm) without
// pivoting, which the diagonal dominance of I - gamma J for transport
// makes safe; a singular pivot block is reported, not hidden.

#include <vector>

namespace gradbind {

class BlockTridiagonal {
public:
    explicit BlockTridiagonal(int blocks);

    int blocks() const { return blocks_; }
    // Element (r, c) of the blocks of block row m: below the diagonal (block
    // column m - 1), on it (m) and above it (m + 1); r, c are 0 or 1.
    double& lower(int m, int r, int c) { return lower_[index(m, r, c)]; }
    double& diagonal(int m, int r, int c) { return diagonal_[index(m, r, c)]; }
    double& upper(int m, int r, int c) { return upper_[index(m, r, c)]; }

    // Eliminates below the diagonal; false when a pivot block is singular
    // or not finite (the matrix is then not usable for solve).
    bool factor();
    // Solves the factored system in place: b on entry, x on return, two
    // values per block row.
    void solve(double* b) const;

private:
    static int index(int m, int r, int c) { return 4 * m + 2 * r + c; }

    int blocks_;
    std::vector<double> lower_, diagonal_, upper_;
    std::vector<double> pivot_inverse_;  // inverse of each eliminated diagonal block
    std::vector<double> multiplier_;     // lower block times the inverse pivot above it
};

}  // namespace gradbind
