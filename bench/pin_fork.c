/* Linked into the ceilings (built with -Dfork=pinned_fork, their sources unchanged): with
 * VELORA_PIN_CPUS="S R" in the environment the parent, the sending end, runs on CPU S and the
 * child, the receiving end, on CPU R, as bench/run pins the handheld simulator and the service.
 * Without it, fork() as usual. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void pin(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set)) perror("pinned_fork: sched_setaffinity");
}

pid_t pinned_fork(void) {
    const char *cpus = getenv("VELORA_PIN_CPUS");
    int sender, receiver;
    pid_t child = fork();
    if (cpus && sscanf(cpus, "%d %d", &sender, &receiver) == 2 && child >= 0) pin(child == 0 ? receiver : sender);
    return child;
}
