#include "SClientDataSet.h"
// (implementation in progress)
