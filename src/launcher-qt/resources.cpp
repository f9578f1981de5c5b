// Resources of a static library are dropped by the linker unless something
// refers to them; qt_add_resources on this target keeps them alive, and this
// translation unit gives the library a body even before any resource exists.
namespace qvrl {
int resourcesAnchor() { return 0; }
}
