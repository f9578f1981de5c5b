#include <QtGlobal>

// Resources of a static library are dropped by the linker unless something
// refers to them: whoever needs them calls this first (any number of times).
void qvrlInitResources()
{
    Q_INIT_RESOURCE(qvrl);
}
