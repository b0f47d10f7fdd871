/*
 * The scalar kernel's passes hand their arguments unchanged to the one-diagonal-at-a-time visits,
 * whose values, meetings and writes every vector kernel must reproduce exactly.
 */
#include "delta/search/kernels/search_passes.h"

#include "delta/search/kernels/search_pass_visits.h"

Meeting scalar_forward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                            int32_t hi, bool test_overlap) {
    return forward_visits(region, store, i, lo, hi, test_overlap);
}

Meeting scalar_backward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                             int32_t lo, int32_t hi, bool test_overlap) {
    return backward_visits(region, store, i, lo, hi, test_overlap);
}
