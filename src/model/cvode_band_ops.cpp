#include "cvode_band_ops.hpp"

#include <cstring>

#include "vector_clones.hpp"

namespace gradbind {

namespace {

// Every stored element, column after column (the ldim elements of a column,
// those outside the matrix included, which stay zero).
inline double* stored(SUNMatrix a) { return SM_DATA_B(a); }
inline sunindextype stored_count(SUNMatrix a) { return SM_LDIM_B(a) * SM_COLUMNS_B(a); }

bool same_shape(SUNMatrix a, SUNMatrix b)
{
    return SM_COLUMNS_B(a) == SM_COLUMNS_B(b) && SM_ROWS_B(a) == SM_ROWS_B(b) &&
           SM_UBAND_B(a) == SM_UBAND_B(b) && SM_LBAND_B(a) == SM_LBAND_B(b) &&
           SM_SUBAND_B(a) == SM_SUBAND_B(b) && SM_LDIM_B(a) == SM_LDIM_B(b);
}

int zero(SUNMatrix a)
{
    std::memset(stored(a), 0, static_cast<std::size_t>(stored_count(a)) * sizeof(double));
    return SUNMAT_SUCCESS;
}

// b = a for matrices of the same shape (the only ones CVODE copies here).
int copy(SUNMatrix a, SUNMatrix b)
{
    if (!same_shape(a, b)) return SUNMAT_ILL_INPUT;
    std::memcpy(stored(b), stored(a), static_cast<std::size_t>(stored_count(a)) * sizeof(double));
    return SUNMAT_SUCCESS;
}

GRADBIND_VECTOR_CLONES void scale_stored(sunindextype n, double c, double* __restrict data)
{
    for (sunindextype i = 0; i < n; ++i) data[i] = c * data[i];
}

// a = c a + I.
int scale_add_identity(double c, SUNMatrix a)
{
    scale_stored(stored_count(a), c, stored(a));
    const sunindextype columns = SM_COLUMNS_B(a);
    for (sunindextype j = 0; j < columns; ++j) SM_ELEMENT_B(a, j, j) += 1.0;
    return SUNMAT_SUCCESS;
}

SUNMatrix clone(SUNMatrix a)
{
    SUNMatrix b = SUNBandMatrixStorage(SM_COLUMNS_B(a), SM_UBAND_B(a), SM_LBAND_B(a),
                                       SM_SUBAND_B(a), a->sunctx);
    if (b != nullptr) use_own_band_operations(b);
    return b;
}

}  // namespace

void use_own_band_operations(SUNMatrix band)
{
    band->ops->zero = zero;
    band->ops->copy = copy;
    band->ops->scaleaddi = scale_add_identity;
    band->ops->clone = clone;
}

}  // namespace gradbind
