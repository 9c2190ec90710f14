/* A shared library that calls a function nothing defines: a sound ELF file
 * that the loader refuses, since modules are loaded with every symbol bound
 * at once. */
void icv_test_absent(void);

void icv_test_calls_the_absent(void) {
    icv_test_absent();
}
