#include "common/run_end.h"

#include <cstdlib>

namespace psinspect {

namespace {
run_end_hook end_hook = nullptr;
}

void set_run_end_hook(run_end_hook hook) { end_hook = hook; }

void end_run(int status) {
    if (end_hook != nullptr) {
        end_hook(status);
    }
    // Flushes the description lines still buffered for standard output.
    std::exit(status);
}

}  // namespace psinspect
