// The attendant's place in call control: its event methods registered under
// the type word "attendant" and the hooks call control offers for it.
// Called once at start-up, before the stand-ins of unbuilt classes.
#pragma once

void connect_attendant();
