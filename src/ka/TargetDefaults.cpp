// Settings derived from the output kind, the architecture and the minimum OS
// version, and the checks of option combinations.
#include "Diagnostics.h"
#include "Options.h"

void Options::reconfigureDefaults() {}

void Options::checkIllegalOptionCombinations() {}
