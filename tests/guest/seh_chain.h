/* The head of the calling thread's chain of exception registration records (FS:[0]), for
   the guest programs that build their own frames. */
#ifndef SEH_CHAIN_H
#define SEH_CHAIN_H

static void *chain_head(void)
{
    void *head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

static void set_chain_head(void *head)
{
    __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

#endif
