#pragma once
// French texts for values shown by the interface.

#include "core/project.h"

#include <QString>

namespace qvrl {

// "%1 o" below 1024, then Ko, Mo, Go, To (powers of 1024) in the French number
// form, two decimals below 10 and one from 10 on; "—" for a negative count.
QString formatSize(qint64 bytes);

// "ISO vérifiée, à décompiler", "décompilation interrompue", "prêt à jouer",
// "échec de la décompilation"; empty for any other value.
QString projectStateLabel(ProjectState state);

} // namespace qvrl
