// Running out of memory ends icvconv with a message that says what could
// not be allocated, in the user's terms, and status 1: never an uncaught
// exception (whose own allocation may fail too, which ends in abort), and
// never a temporary output file left behind.
#pragma once

#include <cstddef>

namespace icvconv {

// Makes operator new report and exit instead of throwing.
void install_out_of_memory_handler();

// Called, once, before the process exits for lack of memory.
void at_out_of_memory(void (*cleanup)());

// What is being allocated while it lives, for the message: "the input
// buffer" and its size. Nested uses restore the outer one.
class Allocating {
  public:
    explicit Allocating(const char *what, size_t bytes = 0, const char *option = nullptr);
    ~Allocating();
    void done();
    Allocating(const Allocating &) = delete;
    Allocating &operator=(const Allocating &) = delete;

  private:
    const char *outer_what_;
    size_t outer_bytes_;
    const char *outer_option_;
    bool active_ = true;
};

// Reports lack of memory for the current allocation and exits with 1.
[[noreturn]] void out_of_memory();

} // namespace icvconv
