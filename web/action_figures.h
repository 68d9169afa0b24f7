// Sizes of the view caches of the agent-group pages, read by the status
// report. 0 while those pages are not built.
#pragma once

int ajax_acd_agents_size();
int ajax_acd_calls_size();
