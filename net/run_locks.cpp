// The two big locks of the control half and the server half.
#include "net/run_locks.h"

#include "base/mutex.h"

mutex ctrl_run_mutex;
mutex srv_run_mutex;
