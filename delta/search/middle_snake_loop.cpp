/*
 * The ends of the middle-snake loop: a meeting becomes three scheduled parts around its snake, an
 * iteration that met nothing is tested against the limit after any progress check, and a passed
 * limit hands the region to the fallback. Meetings and fallbacks are notified to the search before
 * their parts are scheduled.
 */
#include "delta/search/middle_snake_loop.h"

#include "delta/search/search_fallback.h"

bool split_at_meeting(DiffSearch *search, const SearchRegion &region, int32_t i, int32_t limit,
                      const Meeting &meeting) {
    diff_search_notify(search, SEARCH_EVENT_MEET, i, limit);
    return split_at_snake(search, region, meeting.start, meeting.end, meeting.k, i);
}

bool passes_limit(const DiffSearch *search, int32_t i, int32_t n, int32_t m, int32_t reach_old,
                  int32_t reach_new, int32_t *limit, SnakeRecord *record) {
    // Stays false on iterations without a check, and only then is i compared with *limit.
    bool lowered = false;
    if (progress_checked_at(i)) {
        lowered = progress_check(search, i, n, m, reach_old, reach_new, limit);
        snake_record_check(record, i, lowered, *limit);
    }
    return limit_passed(i, lowered, *limit);
}

bool fall_back(DiffSearch *search, const SearchRegion &region, int32_t i, int32_t reach_old,
               int32_t reach_new, int32_t limit) {
    diff_search_notify(search, SEARCH_EVENT_FALLBACK, i, limit);
    return fallback_split(search, region, reach_old, reach_new, limit);
}

bool split_at_snake(DiffSearch *search, const SearchRegion &region, int32_t s, int32_t e,
                    int32_t k, int32_t edits) {
    const int32_t limit = search->iteration_limit;
    const SearchRegion &r = region;
    // For example, region {10, 20, 5, 30} with snake s = 4, e = 9, k = 3 gives after {19, 11, 17,
    // 18}, before {10, 4, 5, 7}, and the match at old 14 for 5 bytes.
    const SearchRegion after{r.x0 + e, r.n - e, r.y0 + e + k, r.m - e - k};
    const SearchRegion before{r.x0, s, r.y0, s + k};
    // The after part is pushed first, as in the fallback's splits, and the chain stops at the
    // first push that fails.
    return diff_search_push(search, expecting(trim_prefix_task(after, limit), edits)) &&
           diff_search_push(search, match_task(r.x0 + s, e - s)) &&
           diff_search_push(search, expecting(trim_suffix_task(before, limit), edits));
}
