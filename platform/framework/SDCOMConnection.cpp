#include "SDCOMConnection.h"
// (implementation in progress)
