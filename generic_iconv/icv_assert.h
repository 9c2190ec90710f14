/* The project's assertion: on in every build type, because a broken
 * contract in a conversion must stop the process rather than corrupt text.
 * It prints the condition, file, line and function, then aborts. */
#ifndef ICV_ASSERT_H
#define ICV_ASSERT_H

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void icv_assert_fail(const char *cond, const char *file,
                                  int line, const char *func);

#ifdef __cplusplus
}
#endif

#define ICV_ASSERT(cond)                                                      \
    ((cond) ? (void)0 : icv_assert_fail(#cond, __FILE__, __LINE__, __func__))

#endif
