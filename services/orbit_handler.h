// Call park: orbits are accounts of type "orbits"; a parked call stays in
// its call object, which becomes a call of type "orbit" with the orbit in
// `iu` and the account that parked it in `ia`. An orbit is occupied while a
// call object names it in `iu`. The parked caller hears music; when nobody
// takes the call in time the park reminder rings the parker (or the
// orbit's destination). The handler is built for one event and writes back
// its changed slots: `i1` the keys the parked caller pressed, `i8` the call
// object's type before the park. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "calls/call_events.h"
#include "calls/call_handler.h"

class orbit_handler {
  public:
    // Leg 0 takes the call object's own leg.
    orbit_handler(int32_t call, int32_t leg);
    ~orbit_handler();
    orbit_handler(const orbit_handler&) = delete;
    orbit_handler& operator=(const orbit_handler&) = delete;

    void on_new_call();
    void park(bool keep_other_legs);
    void on_timeout(const str& name);
    void on_dtmf(const str& key);
    str get_moh_source();

    str callid;
    int32_t cobj = 0;
    int32_t leg = 0;
    str word, keys, before;
    int parker = 0;
    str prompts;
    int orbit = 0;
    int domain = 0;

  private:
    str column(const char* name);
    void start_music_and_reminder();
    str loaded[4];
};

// The call object parked on the orbit, 0 when it is free.
int32_t parked_call(int orbit);
// Parks the other party of the account's held call on the named orbit (or
// on the first free one of its `orbits` setting): the orbit, 0 when
// nothing was parked.
int park_on_orbit(int account, int32_t skip_leg, const str& name);
// Puts the leg of the call into the orbit; the call object.
int32_t park_call(int account, int32_t call, int32_t parked_leg, int32_t parker_leg, int orbit,
                  bool keep_other_legs);
// The call the account may take out of the named orbit or IVR node (or of
// its own orbits, or of the domain's orbits): 0 when none.
int32_t pickup_from_orbit(int account, int32_t leg, const str& name);
// The account's leg whose call went on hold last (else its last leg),
// skipping one; 0 when none.
int32_t find_held_leg(int account, int32_t skip_leg);
// The account's lowest connected leg, -1 when none.
int32_t find_connected_leg(int account);
// The "##" keys of a cell-phone leg: the other party waits at the account's
// own extension.
void park_at_own_extension(int account, int32_t call, int32_t other, int32_t leg);

extern const call_handler_methods orbit_call_methods;
extern const call_event_methods orbit_event_methods;

// Call pickup. Whether the picker may take the account's calls: it may see
// the account's dialog state, and it is of the account's domain (an
// account of no domain, such as an unknown caller, can always be taken).
bool may_pick_up(int account, int picker);
// The primary leg of a ringing call of the named account (an extension
// ringing for at least a second, a hunt group's unanswered call, an agent
// group's ringing, next or longest waiting call, an IVR node's call) that
// the picker may take; 0 when none. log: say why an account type cannot
// be picked up.
int32_t directed_pickup(int picker, int32_t skip_leg, const str& name, int log);
// The same for the accounts of the picker's `pickups`, or, without that
// list, for any such call of the picker's domain.
int32_t undirected_pickup(int picker, int32_t skip_leg);

// Intercept: joins the intercepting leg to the two-party call of the
// target leg: "barge" talks to both, "teach" is heard by the target leg's
// party only, "listen" hears both and is heard by nobody. False (and a log
// line) for a call without exactly two legs.
bool intercept_call(int32_t target_leg, int32_t intercepting_leg, const str& mode);
