/*
 * CPU benchmark: a linked-list walk. A pool of nodes is linked in a shuffled order, so
 * that each step loads the next pointer from a node far from the last one; the list is
 * walked many times, summing and updating the values on the way, and relinked now and
 * then. Prints one checksum line. Built both as a guest PE and as a native Linux
 * program from this one source (the checksum depends on the values only, not on the
 * size of a pointer).
 */
#include "bench_output.h"

#define NODES 65536
#define WALKS 320

struct node {
    struct node *next;
    unsigned int value;
    unsigned int weight;
};

static struct node pool[NODES];
static unsigned int order[NODES];

static unsigned int next_random(unsigned int *state)
{
    unsigned int x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

/* Links the pool in a random order (Fisher-Yates over the node indices); the head. */
static struct node *shuffle(unsigned int *state)
{
    unsigned int i;
    for (i = 0; i < NODES; ++i)
        order[i] = i;
    for (i = NODES - 1; i > 0; --i) {
        unsigned int j = next_random(state) % (i + 1);
        unsigned int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (i = 0; i + 1 < NODES; ++i)
        pool[order[i]].next = &pool[order[i + 1]];
    pool[order[NODES - 1]].next = 0;
    return &pool[order[0]];
}

int main(int argc, char **argv)
{
    unsigned int state = 2463534242u;
    unsigned int checksum = 0;
    struct node *head;
    struct node *n;
    int walk;
    unsigned int i;

    for (i = 0; i < NODES; ++i) {
        pool[i].value = next_random(&state);
        pool[i].weight = i & 15;
    }
    head = shuffle(&state);
    for (walk = 0; walk < WALKS; ++walk) {
        unsigned int sum = 0;
        for (n = head; n != 0; n = n->next) {
            sum += n->value >> n->weight;
            n->value += sum;
        }
        checksum = (checksum << 3 | checksum >> 29) ^ sum;
        if ((walk & 127) == 127)
            head = shuffle(&state);
    }
    print_result("list checksum=", checksum);
    return 0;
}
