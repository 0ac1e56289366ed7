// Stand-in for the main loop's host input handling.
#include "stubs/stub.h"
#include "vm/vm_input.h"

namespace ruk::vm {

void vm_softkey_setup() {}

void vm_long_press_check(vm_input_loop_state* state) {}

bool vm_input_passes_menu(const SDL_Event* event)
{
    return false;
}

void vm_input_dispatch(vm_input_loop_state* state, const SDL_Event* event)
{
    static bool reported = false;
    if (!reported) {
        reported = true;
        STUB_MISSING("vm_input_dispatch");
    }
}

} // namespace ruk::vm
