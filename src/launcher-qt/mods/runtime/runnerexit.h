#ifndef QVRL_RUNTIME_RUNNEREXIT_H
#define QVRL_RUNTIME_RUNNEREXIT_H
/* The game runner's exit codes that the launcher tells apart from a fault.
 * 0 is a normal end as for any program; any code not named here, or a crash,
 * is a game that stopped on a fault and gets a warning with its log. The
 * stand-in runner's own failure codes stay clear of these. */

enum {
    RUNNER_EXIT_QUIT = 5,           /* a normal end too: nothing is shown */
    RUNNER_EXIT_ALREADY_RUNNING = 7 /* the runner found a game already running */
};

#endif
