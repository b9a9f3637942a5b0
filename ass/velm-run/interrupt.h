// Ctrl-C (SIGINT) for velm-run and its debugger: the handler sets a flag and makes a descriptor
// readable, so that a run looks at the flag between slices of steps and a read of the console
// that waits gives up (poll on both, with no window in which the signal is missed).
#ifndef VELM_RUN_INTERRUPT_H
#define VELM_RUN_INTERRUPT_H

// Installs the handler (no SA_RESTART); from then on SIGINT no longer ends the process.
void catch_interrupts();
// Whether a SIGINT came since the last clear_interrupt.
bool interrupted();
void clear_interrupt();
// Readable while interrupted(); -1 before catch_interrupts.
int interrupt_fd();

#endif
