/*
 * The process environment block as packed programs read it through FS:[0x30]: no debugger
 * (BeingDebugged and NtGlobalFlag zero), the image base and the process heap, and the
 * loader data, whose lists (load order with the executable first, memory order, and
 * initialisation order of the DLLs) are circular and name kernel32 with its base and size;
 * a DLL loaded later (the sample DLL) joins them. An entry's SizeOfImage may be written (a packer's trick against dumping). Every failed
 * check is printed to standard output; the exit code is the number of failed checks.
 */
#include "guest_check.h"

struct list_entry {
    struct list_entry *next, *previous;
};

struct loader_entry {
    struct list_entry load_links, memory_links, init_links;
    DWORD base, entry_point, size;
    WORD full_length, full_maximum;
    WCHAR *full_name;
    WORD base_length, base_maximum;
    WCHAR *base_name;
};

struct loader_data {
    DWORD length;
    DWORD initialized;
    DWORD handle;
    struct list_entry load_order, memory_order, init_order;
};

/* The entry a link of the list at `offset` (0, 8 or 16) of an entry belongs to. */
static struct loader_entry *entry_of(struct list_entry *link, DWORD offset)
{
    return (struct loader_entry *)((char *)link - offset);
}

/* Upper-case ASCII comparison of a counted wide name with a text. */
static int same_name(const WCHAR *name, WORD bytes, const char *text)
{
    DWORD i, n = bytes / 2;
    for (i = 0; i < n && text[i] != '\0'; ++i) {
        WCHAR c = name[i];
        char t = text[i];
        if (c >= 'a' && c <= 'z')
            c = (WCHAR)(c - 32);
        if (t >= 'a' && t <= 'z')
            t = (char)(t - 32);
        if (c != (WCHAR)t)
            return 0;
    }
    return i == n && text[i] == '\0';
}

/* Walks one list: circular through next and previous, and the module in it. */
static int list_holds(struct list_entry *head, DWORD offset, DWORD module, const char *name, DWORD *count)
{
    struct list_entry *link;
    int found = 0;
    *count = 0;
    for (link = head->next; link != head && *count < 512; link = link->next) {
        struct loader_entry *entry = entry_of(link, offset);
        if (link->next->previous != link)
            return 0;
        if (entry->base == module && same_name(entry->base_name, entry->base_length, name))
            found = 1;
        ++*count;
    }
    return found && link == head && head->previous->next == head;
}

int main(void)
{
    unsigned char *peb;
    struct loader_data *ldr;
    struct loader_entry *first;
    DWORD kernel32 = (DWORD)GetModuleHandleA("kernel32.dll");
    DWORD exe = (DWORD)GetModuleHandleA(NULL);
    DWORD loaded = 0, memory = 0, init = 0;

    check_start();
    __asm__ volatile("movl %%fs:0x30, %0" : "=r"(peb));
    CHECK(peb != NULL);
    if (peb == NULL)
        return check_finish("kernel32_peb");
    CHECK(peb[2] == 0);                               /* BeingDebugged */
    CHECK(*(DWORD *)(peb + 0x68) == 0);               /* NtGlobalFlag */
    CHECK(*(DWORD *)(peb + 0x08) == exe);             /* ImageBaseAddress */
    CHECK(*(HANDLE *)(peb + 0x18) == GetProcessHeap());
    ldr = *(struct loader_data **)(peb + 0x0C);
    CHECK(ldr != NULL);
    if (ldr == NULL)
        return check_finish("kernel32_peb");

    first = entry_of(ldr->load_order.next, 0);
    CHECK(first->base == exe);
    CHECK(list_holds(&ldr->load_order, 0, kernel32, "kernel32.dll", &loaded));
    CHECK(list_holds(&ldr->memory_order, 8, kernel32, "kernel32.dll", &memory));
    CHECK(list_holds(&ldr->init_order, 16, kernel32, "kernel32.dll", &init));
    CHECK(loaded >= 2 && memory == loaded && init == loaded - 1);

    {
        DWORD sample = (DWORD)LoadLibraryA("sample.dll");
        DWORD now = 0;
        CHECK(sample != 0);
        CHECK(list_holds(&ldr->load_order, 0, sample, "sample.dll", &now) && now == loaded + 1);
        CHECK(list_holds(&ldr->memory_order, 8, sample, "sample.dll", &now) && now == loaded + 1);
        CHECK(list_holds(&ldr->init_order, 16, sample, "sample.dll", &now) && now == init + 1);
    }

    /* A packer shrinks the executable's SizeOfImage in place. */
    first->size = 0x1000;
    CHECK(entry_of(ldr->load_order.next, 0)->size == 0x1000);
    return check_finish("kernel32_peb");
}
