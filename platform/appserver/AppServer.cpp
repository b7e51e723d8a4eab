#include "AppServer.h"
