#include "init_cond.hpp"

#include "functions.hpp"

namespace gradbind {

void init_profiles(int nrow, const RealArray& amplitude, RealArray& profile, const Input& in,
                   const Grid& grid)
{
    const int points = grid.points;
    const RealArray& x = grid.x;

    // The middle grid point (the one just left of the middle for odd l), where
    // the two halves of a band or a trough meet.
    const int h = grid.intervals / 2 + 1;
    for (int k = 1; k <= nrow; ++k) {
        const double a = amplitude(k);
        const double m1 = in.midpoint_x(k, 1), m2 = in.midpoint_x(k, 2);
        const double w1 = in.sigma(k, 1), w2 = in.sigma(k, 2);
        switch (in.channel(k)) {
        case 1:  // falling step at m1
            for (int j = 1; j <= points; ++j) profile(k, j) = hypertan(w1, x(j), m1, 0) * a;
            break;
        case 2:  // band: rises at m1, falls at m2
            for (int j = 1; j <= h; ++j) profile(k, j) = hypertan(w1, x(j), m1, 1) * a;
            for (int j = h; j <= points; ++j) profile(k, j) = hypertan(w2, x(j), m2, 0) * a;
            break;
        case 3:  // trough: falls at m1, rises at m2
            for (int j = 1; j <= h; ++j) profile(k, j) = hypertan(w1, x(j), m1, 0) * a;
            for (int j = h; j <= points; ++j) profile(k, j) = hypertan(w2, x(j), m2, 1) * a;
            break;
        case 4:  // rising step at m2
            for (int j = 1; j <= points; ++j) profile(k, j) = hypertan(w2, x(j), m2, 1) * a;
            break;
        case 5:  // uniform
            for (int j = 1; j <= points; ++j) profile(k, j) = a;
            break;
        default:  // no profile: the total is absent from the domain
            break;
        }
    }
}

}  // namespace gradbind
