// Connects the account model to the subsystems above it at start-up.
#pragma once

void install_account_hooks();
