#include "catalogue/speccfg.h"
