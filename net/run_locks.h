// The two big locks: ctrl_run_mutex guards all control-half state (tables,
// settings, call logic), srv_run_mutex the server half.
#pragma once

struct mutex;

extern mutex ctrl_run_mutex;
extern mutex srv_run_mutex;
