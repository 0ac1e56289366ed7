// The one record of the whole program's VM state, shared by start-up, the fatal-error
// path and the main-thread queue.
#pragma once

#include "vm/vm.h"

#include <SDL.h>

namespace ruk::vm {

// One request of the main-thread call queue. Allocated and freed by the requesting thread.
struct main_thread_call {
    main_thread_call* next;
    vm_main_thread_function function;
    intptr_t argument;
    intptr_t second_argument;
    intptr_t result;
    bool done; // set by the main thread once the function has returned
};

struct vm_state_record {
    SDL_threadID main_thread_id;
    char fatal_message[fatal_message_size];
    main_thread_call* queue_head;
    main_thread_call* queue_tail;
    bool main_thread_woken; // a VM event was posted since the main thread last waited
};

extern vm_state_record vm_state;

} // namespace ruk::vm
