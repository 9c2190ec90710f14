// A library that loads but lacks the "transliterate" symbol, so that the
// engine finds the library and no function in it.
#define TEST_TRANSLIT_EXPORT extern "C" __attribute__((visibility("default")))

TEST_TRANSLIT_EXPORT int transliterate_v2(void) { return 0; }
