// Empty stand-ins for routines that belong to work not done yet. Each one is
// called from where it will be needed, so filling it in is the only change
// left: move the definition to its proper file and delete it here.
#include "frontpanel/frontpanel.h"
#include "frontpanel/pending_routines.h"



