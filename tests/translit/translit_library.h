// A fixture that loads the built transliteration library once per suite,
// as the engine does, and holds its "transliterate" entry point.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <icv/encoding.h>

#ifndef CJKV_TRANSLIT_PATH
#error "CJKV_TRANSLIT_PATH must name the built library"
#endif

class TranslitLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        handle_ = dlopen(CJKV_TRANSLIT_PATH, RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        fn_ = reinterpret_cast<icv_transliterate_fn>(
            dlsym(handle_, "transliterate"));
        ASSERT_NE(fn_, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
        fn_ = nullptr;
    }

    static inline void *handle_ = nullptr;
    static inline icv_transliterate_fn fn_ = nullptr;
};
