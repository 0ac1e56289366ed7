/*
 * kernel32 structured exceptions, checked from inside the guest with hand-made handler
 * frames (the compiler has no __try): registration records on the stack linked at FS:[0],
 * an exception raised through RaiseException and caught by an outer frame that unwinds
 * and jumps back to its continuation, the unwind calls of the frames it removes, RtlUnwind
 * on its own, an argument count above 15 taken as 15, and the unhandled-exception filter
 * reached through an outermost frame that plays the part of the system's top-level handler.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"
#include "seh_chain.h"

#define FLAG_UNWINDING 0x2
#define CONTINUE_SEARCH 1
#define CODE_CAUGHT 0xE0000001u
#define CODE_UNCAUGHT 0xE0000002u
#define CODE_UNWIND 0xC0000027u

/* A registration record as the chain sees it (next, handler), followed by our own fields. */
struct frame {
    struct frame *next;
    void *handler;
    void **resume;   /* jump buffer of the continuation, NULL for a frame that never catches */
    DWORD catch_code;
    char tag;        /* upper case in the trace for a search call, lower case for an unwind call */
};

typedef int(__cdecl *frame_handler_fn)(EXCEPTION_RECORD *, void *, void *, void *);

static char trace[16];
static int traced;

/* What the catching handler saw. */
static volatile DWORD expected_address;
static volatile DWORD seen_code, seen_flags, seen_address, seen_count;
static volatile DWORD seen_info[4];
static volatile void *seen_nested;
static volatile int context_given;
static volatile DWORD unwind_code, unwind_flags;

static volatile int filter_calls;
static volatile DWORD filter_code;
static volatile LONG top_result;

static void note(char tag)
{
    if (traced < (int)sizeof trace - 1)
        trace[traced++] = tag;
    trace[traced] = '\0';
}

static void clear_trace(void)
{
    traced = 0;
    trace[0] = '\0';
}

static int trace_is(const char *expected)
{
    return length_of(expected) == (DWORD)traced && same(expected, trace, (DWORD)traced);
}

static void push_frame(struct frame *f, frame_handler_fn handler)
{
    f->next = chain_head();
    f->handler = (void *)handler;
    set_chain_head(f);
}

static void pop_frame(struct frame *f)
{
    set_chain_head(f->next);
}

struct raise_arguments {
    DWORD code;
    DWORD flags;
    DWORD count;
    const ULONG_PTR *arguments;
};

/* Calls RaiseException and notes the return address of that call, which the handlers must
 * see as the exception address. */
static void __attribute__((noinline)) raise_noting_address(const struct raise_arguments *r)
{
    __asm__ volatile("movl $1f, %0\n\t"
                     "pushl 12(%1)\n\t"
                     "pushl 8(%1)\n\t"
                     "pushl 4(%1)\n\t"
                     "pushl (%1)\n\t"
                     "call *__imp__RaiseException@16\n"
                     "1:"
                     : "=m"(expected_address)
                     : "r"(r)
                     : "eax", "ecx", "edx", "memory");
}

/* The frames' handler: notes the call, catches its own code when the frame has a
 * continuation (unwinding the frames inside it first), else searches on. */
static int __cdecl frame_handler(EXCEPTION_RECORD *record, void *established, void *context, void *dispatcher)
{
    struct frame *f = (struct frame *)established;
    int i;
    (void)dispatcher;
    if (record->ExceptionFlags & FLAG_UNWINDING) {
        note((char)(f->tag + ('a' - 'A')));
        unwind_code = record->ExceptionCode;
        unwind_flags = record->ExceptionFlags;
        return CONTINUE_SEARCH;
    }
    note(f->tag);
    if (context != NULL)
        context_given = 1;
    if (f->resume != NULL && record->ExceptionCode == f->catch_code) {
        seen_code = record->ExceptionCode;
        seen_flags = record->ExceptionFlags;
        seen_nested = record->ExceptionRecord;
        seen_address = (DWORD)(ULONG_PTR)record->ExceptionAddress;
        seen_count = record->NumberParameters;
        for (i = 0; i < 4; ++i)
            seen_info[i] = (DWORD)record->ExceptionInformation[i];
        RtlUnwind(f, NULL, record, NULL);
        __builtin_longjmp(f->resume, 1);
    }
    return CONTINUE_SEARCH;
}

/* The outermost frame, standing in for the system's top-level handler: asks the
 * unhandled-exception filter and, when it says so, unwinds and continues. */
static int __cdecl top_handler(EXCEPTION_RECORD *record, void *established, void *context, void *dispatcher)
{
    struct frame *f = (struct frame *)established;
    EXCEPTION_POINTERS pointers;
    (void)dispatcher;
    if (record->ExceptionFlags & FLAG_UNWINDING) {
        note('t');
        return CONTINUE_SEARCH;
    }
    note('T');
    pointers.ExceptionRecord = record;
    pointers.ContextRecord = (CONTEXT *)context;
    top_result = UnhandledExceptionFilter(&pointers);
    if (top_result == EXCEPTION_EXECUTE_HANDLER) {
        RtlUnwind(f, NULL, record, NULL);
        __builtin_longjmp(f->resume, 1);
    }
    return CONTINUE_SEARCH;
}

static LONG WINAPI app_filter(EXCEPTION_POINTERS *pointers)
{
    ++filter_calls;
    filter_code = pointers->ExceptionRecord->ExceptionCode;
    return EXCEPTION_EXECUTE_HANDLER;
}

static void *catch_buffer[5];
static void *top_buffer[5];
static struct frame *volatile head_before;
static volatile int reached;

/* An inner frame that searches on and an outer frame that catches. */
static void __attribute__((noinline)) check_caught(void)
{
    struct frame outer = {0}, inner = {0};
    static const ULONG_PTR arguments[4] = {0x11, 0x22, 0x33, 0x44};
    struct raise_arguments raise = {CODE_CAUGHT, 0, 3, arguments};

    clear_trace();
    reached = 0;
    head_before = chain_head();
    outer.tag = 'A';
    outer.resume = catch_buffer;
    outer.catch_code = CODE_CAUGHT;
    push_frame(&outer, frame_handler);
    inner.tag = 'B';
    push_frame(&inner, frame_handler);
    if (__builtin_setjmp(catch_buffer) == 0) {
        raise_noting_address(&raise);
        reached = 1; /* RaiseException must not come back */
    }
    CHECK(reached == 0);
    /* The inner frame was searched, the outer one caught, then the inner one was unwound. */
    CHECK(trace_is("BAb"));
    CHECK(chain_head() == &outer);
    pop_frame(&outer);
    CHECK(chain_head() == head_before);

    CHECK(seen_code == CODE_CAUGHT);
    CHECK(seen_flags == 0);
    CHECK(seen_nested == NULL);
    CHECK(seen_address == expected_address);
    CHECK(seen_count == 3);
    CHECK(seen_info[0] == 0x11 && seen_info[1] == 0x22 && seen_info[2] == 0x33);
    CHECK(seen_info[3] == 0);
    CHECK(context_given == 0);
    CHECK(unwind_code == CODE_CAUGHT);
    CHECK((unwind_flags & FLAG_UNWINDING) != 0);
}

/* An argument count above 15 (0xFFFFFFFF here) is taken as 15: the exception is raised and caught. */
static void __attribute__((noinline)) check_count_limited(void)
{
    struct frame outer = {0};
    static const ULONG_PTR arguments[16] = {0x11, 0x22, 0x33, 0x44};
    struct raise_arguments raise = {CODE_CAUGHT, 0, 0xFFFFFFFFu, arguments};

    clear_trace();
    reached = 0;
    seen_count = 0;
    outer.tag = 'A';
    outer.resume = catch_buffer;
    outer.catch_code = CODE_CAUGHT;
    push_frame(&outer, frame_handler);
    if (__builtin_setjmp(catch_buffer) == 0) {
        raise_noting_address(&raise);
        reached = 1;
    }
    CHECK(reached == 0);
    CHECK(trace_is("A"));
    CHECK(seen_count == 15);
    CHECK(seen_info[0] == 0x11 && seen_info[3] == 0x44);
    pop_frame(&outer);
}

/* Nothing catches: the outermost frame hands the exception to the app's filter. */
static void __attribute__((noinline)) check_unhandled(void)
{
    struct frame top = {0}, inner = {0};
    struct raise_arguments raise = {CODE_UNCAUGHT, 0, 0, NULL};

    clear_trace();
    reached = 0;
    head_before = chain_head();
    top.tag = 'T';
    top.resume = top_buffer;
    push_frame(&top, top_handler);
    inner.tag = 'C';
    push_frame(&inner, frame_handler);
    if (__builtin_setjmp(top_buffer) == 0) {
        raise_noting_address(&raise);
        reached = 1;
    }
    CHECK(reached == 0);
    CHECK(trace_is("CTc"));
    CHECK(filter_calls == 1);
    CHECK(filter_code == CODE_UNCAUGHT);
    CHECK(top_result == EXCEPTION_EXECUTE_HANDLER);
    CHECK(chain_head() == &top);
    pop_frame(&top);
    CHECK(chain_head() == head_before);
}

/* RtlUnwind on its own: to the second record, then to the head (no change). */
static void __attribute__((noinline)) check_unwind(void)
{
    struct frame outer = {0}, inner = {0};

    clear_trace();
    unwind_code = 0;
    head_before = chain_head();
    outer.tag = 'X';
    push_frame(&outer, frame_handler);
    inner.tag = 'Y';
    push_frame(&inner, frame_handler);
    RtlUnwind(&outer, NULL, NULL, NULL);
    CHECK(trace_is("y"));
    CHECK(unwind_code == CODE_UNWIND);
    CHECK(chain_head() == &outer);
    RtlUnwind(&outer, NULL, NULL, NULL);
    CHECK(trace_is("y"));
    CHECK(chain_head() == &outer);
    pop_frame(&outer);
    CHECK(chain_head() == head_before);
}

int main(void)
{
    LPTOP_LEVEL_EXCEPTION_FILTER previous;

    check_start();
    previous = SetUnhandledExceptionFilter(app_filter);
    CHECK(previous == NULL);
    CHECK(SetUnhandledExceptionFilter(app_filter) == app_filter);

    check_caught();
    /* The chain works again after a caught exception. */
    check_caught();
    check_unwind();
    check_count_limited();
    check_unhandled();
    return check_finish("kernel32_seh");
}
