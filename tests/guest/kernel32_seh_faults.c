/*
 * Processor faults of guest code reach the guest's own exception handlers, as packed
 * programs rely on: each case below faults once inside a small routine with a hand-made
 * registration record at FS:[0]. The handler checks the exception record (code, address,
 * the access violation's read/write flag and address) and the CONTEXT record (EIP at the
 * faulting instruction, the registers as they were), then moves the CONTEXT's EIP behind
 * the instruction, puts a value in EAX and returns ExceptionContinueExecution: the routine
 * goes on there and returns that value. An inner frame that returns ExceptionContinueSearch
 * passes the exception on to the outer one; with no frame that takes it, the top-level
 * filter of SetUnhandledExceptionFilter may resume the same way. Every failed check is printed to standard
 * output; the exit code is the number of failed checks.
 */
#include "guest_check.h"
#include "seh_chain.h"

#define RESUMED 0x600dU
#define MARK_EBX 0x5a5a5a5aU
#define MARK_ESI 0x1e551e55U

/* Each routine faults at its label "_<name>_at" with an instruction of the given length. */
__asm__(".text\n"
        ".globl _probe_read\n"
        "_probe_read:\n"
        "    movl $0x10, %edx\n"
        ".globl _probe_read_at\n"
        "_probe_read_at:\n"
        "    movl (%edx), %eax\n"
        "    ret\n"
        ".globl _probe_write\n"
        "_probe_write:\n"
        "    movl $0x14, %edx\n"
        ".globl _probe_write_at\n"
        "_probe_write_at:\n"
        "    movl %eax, (%edx)\n"
        "    ret\n"
        ".globl _probe_int3\n"
        "_probe_int3:\n"
        ".globl _probe_int3_at\n"
        "_probe_int3_at:\n"
        "    int3\n"
        "    ret\n"
        ".globl _probe_divide\n"
        "_probe_divide:\n"
        "    xorl %ecx, %ecx\n"
        "    movl $1, %eax\n"
        "    xorl %edx, %edx\n"
        ".globl _probe_divide_at\n"
        "_probe_divide_at:\n"
        "    divl %ecx\n"
        "    ret\n"
        ".globl _probe_ud2\n"
        "_probe_ud2:\n"
        ".globl _probe_ud2_at\n"
        "_probe_ud2_at:\n"
        "    ud2\n"
        "    ret\n"
        ".globl _probe_hlt\n"
        "_probe_hlt:\n"
        ".globl _probe_hlt_at\n"
        "_probe_hlt_at:\n"
        "    hlt\n"
        "    ret\n"
        /* The registers at the fault reach the CONTEXT; callee-saved ones are restored. */
        ".globl _probe_registers\n"
        "_probe_registers:\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    movl $0x5a5a5a5a, %ebx\n"
        "    movl $0x1e551e55, %esi\n"
        "    movl $0x10, %edx\n"
        ".globl _probe_registers_at\n"
        "_probe_registers_at:\n"
        "    movl (%edx), %eax\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    ret\n"
        /* Addresses that cross 0x80000000 from a base register, upwards and downwards. */
        ".globl _probe_upwards\n"
        "_probe_upwards:\n"
        "    movl $0x7ffffff8, %edx\n"
        ".globl _probe_upwards_at\n"
        "_probe_upwards_at:\n"
        "    movl 0x10(%edx), %eax\n"
        "    ret\n"
        ".globl _probe_downwards\n"
        "_probe_downwards:\n"
        "    movl $0x80000008, %edx\n"
        ".globl _probe_downwards_at\n"
        "_probe_downwards_at:\n"
        "    movl %eax, -0x10(%edx)\n"
        "    ret\n"
        /* A jump to an address without memory faults at that address. */
        ".globl _probe_jump\n"
        "_probe_jump:\n"
        "    movl $0x00001230, %eax\n"
        "    call *%eax\n"
        "    ret\n");

typedef DWORD(__cdecl *probe_fn)(void);
DWORD __cdecl probe_read(void);
DWORD __cdecl probe_write(void);
DWORD __cdecl probe_int3(void);
DWORD __cdecl probe_divide(void);
DWORD __cdecl probe_ud2(void);
DWORD __cdecl probe_hlt(void);
DWORD __cdecl probe_registers(void);
DWORD __cdecl probe_jump(void);
DWORD __cdecl probe_upwards(void);
DWORD __cdecl probe_downwards(void);
extern char probe_read_at[], probe_write_at[], probe_int3_at[], probe_divide_at[], probe_ud2_at[], probe_hlt_at[],
    probe_registers_at[], probe_upwards_at[], probe_downwards_at[];

struct fault_case {
    const char *name;
    probe_fn probe;
    const char *at;  /* faulting instruction */
    DWORD length;    /* its length: where the handler lets the routine go on */
    DWORD code;
    DWORD params;    /* access violation: 2 (read/write flag, address) */
    DWORD write;
    DWORD address;
};

struct frame {
    struct frame *next;
    void *handler;
};

/* What the handler saw of the current case. */
static const struct fault_case *current;
static volatile int calls, inner_calls, checks_failed_inside;
static volatile DWORD seen_ebx, seen_esi, seen_edx;
static DWORD return_to; /* the jump case: where the handler lets the caller go on */

static void note_failure(const char *what)
{
    ++checks_failed_inside;
    print("FAIL in handler (");
    print(current->name);
    print("): ");
    print(what);
    print("\r\n");
}

static int __cdecl handler(EXCEPTION_RECORD *record, void *frame, CONTEXT *context, void *dispatcher)
{
    DWORD at = (DWORD)current->at;
    ++calls;
    if (record->ExceptionCode != current->code)
        note_failure("exception code");
    if ((DWORD)record->ExceptionAddress != at)
        note_failure("exception address");
    if (context->Eip != at)
        note_failure("CONTEXT Eip");
    if (record->NumberParameters != current->params)
        note_failure("parameter count");
    if (current->params == 2 &&
        (record->ExceptionInformation[0] != current->write || record->ExceptionInformation[1] != current->address))
    {
        note_failure("access violation parameters");
        print_hex8(record->ExceptionInformation[0]);
        print(" ");
        print_hex8(record->ExceptionInformation[1]);
        print("\r\n");
    }
    if (context->Dr0 != 0 || context->Dr1 != 0 || context->Dr2 != 0 || context->Dr3 != 0 || context->Dr7 != 0)
        note_failure("debug registers");
    seen_ebx = context->Ebx;
    seen_esi = context->Esi;
    seen_edx = context->Edx;
    if (return_to != 0) {
        /* Back to the caller of the routine, as its return would. */
        context->Eip = return_to;
        context->Esp += 4;
    } else {
        context->Eip = at + current->length;
    }
    context->Eax = RESUMED;
    return ExceptionContinueExecution;
}

static int __cdecl passing_handler(EXCEPTION_RECORD *record, void *frame, CONTEXT *context, void *dispatcher)
{
    ++inner_calls;
    return ExceptionContinueSearch;
}

static volatile int filter_calls;

static LONG WINAPI top_level_filter(EXCEPTION_POINTERS *pointers)
{
    ++filter_calls;
    if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
        pointers->ContextRecord->Eip != (DWORD)probe_read_at)
        return EXCEPTION_CONTINUE_SEARCH;
    pointers->ContextRecord->Eip += 2;
    pointers->ContextRecord->Eax = RESUMED;
    return EXCEPTION_CONTINUE_EXECUTION;
}

static const struct fault_case cases[] = {
    {"read", probe_read, probe_read_at, 2, EXCEPTION_ACCESS_VIOLATION, 2, 0, 0x10},
    {"write", probe_write, probe_write_at, 2, EXCEPTION_ACCESS_VIOLATION, 2, 1, 0x14},
    {"int3", probe_int3, probe_int3_at, 1, EXCEPTION_BREAKPOINT, 0, 0, 0},
    {"divide", probe_divide, probe_divide_at, 2, EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, 0},
    {"ud2", probe_ud2, probe_ud2_at, 2, EXCEPTION_ILLEGAL_INSTRUCTION, 0, 0, 0},
    {"hlt", probe_hlt, probe_hlt_at, 1, EXCEPTION_PRIV_INSTRUCTION, 0, 0, 0},
    {"upwards", probe_upwards, probe_upwards_at, 3, EXCEPTION_ACCESS_VIOLATION, 2, 0, 0x80000008},
    {"downwards", probe_downwards, probe_downwards_at, 3, EXCEPTION_ACCESS_VIOLATION, 2, 1, 0x7ffffff8},
    /* last: its registers are checked behind the loop */
    {"registers", probe_registers, probe_registers_at, 2, EXCEPTION_ACCESS_VIOLATION, 2, 0, 0x10},
};

int main(void)
{
    struct frame outer, inner;
    unsigned i;

    check_start();
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        DWORD result;
        current = &cases[i];
        calls = 0;
        outer.next = chain_head();
        outer.handler = (void *)handler;
        set_chain_head(&outer);
        result = current->probe();
        set_chain_head(outer.next);
        if (calls != 1 || result != RESUMED) {
            print("FAIL case ");
            print(current->name);
            print(": handler calls ");
            print_number((DWORD)calls);
            print(", result ");
            print_hex8(result);
            print("\r\n");
            ++failures;
        }
    }
    CHECK(seen_ebx == MARK_EBX && seen_esi == MARK_ESI && seen_edx == 0x10);

    /* An inner frame that passes the exception on: the outer one takes it. */
    current = &cases[0];
    calls = inner_calls = 0;
    outer.next = chain_head();
    outer.handler = (void *)handler;
    set_chain_head(&outer);
    inner.next = &outer;
    inner.handler = (void *)passing_handler;
    set_chain_head(&inner);
    CHECK(probe_read() == RESUMED);
    set_chain_head(outer.next);
    CHECK(inner_calls == 1 && calls == 1);

    /* A call to an address without memory: the exception is at that address. */
    {
        static const struct fault_case jump = {"jump", probe_jump, (const char *)0x1230, 0,
                                               EXCEPTION_ACCESS_VIOLATION, 2, 0, 0x1230};
        current = &jump;
        calls = 0;
        return_to = 0;
        /* The return address the call pushed: the routine's own RET behind the call. */
        return_to = (DWORD)probe_jump + 7;
        outer.next = chain_head();
        outer.handler = (void *)handler;
        set_chain_head(&outer);
        CHECK(probe_jump() == RESUMED);
        set_chain_head(outer.next);
        CHECK(calls == 1);
        return_to = 0;
    }

    /* No frame takes it: the top-level filter resumes. */
    {
        LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(top_level_filter);
        filter_calls = 0;
        CHECK(probe_read() == RESUMED);
        CHECK(filter_calls == 1);
        SetUnhandledExceptionFilter(previous);
    }

    failures += checks_failed_inside;
    return check_finish("kernel32_seh_faults");
}
