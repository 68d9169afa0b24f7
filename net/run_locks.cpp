// The two big locks of the control half and the server half.
#include "net/run_locks.h"

#include "base/mutex.h"

mutex ctrl_run_mutex{lock_rank_ctrl_run};
mutex srv_run_mutex{lock_rank_srv_run};
