// Inlining that the compiler must not decline: for small steps whose callers only
// get fast once the step's checks fold into theirs (the float experiment's writes
// and reads over a stack buffer of known size).
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#define QM_ALWAYS_INLINE __forceinline
#else
#define QM_ALWAYS_INLINE inline __attribute__((always_inline))
#endif
