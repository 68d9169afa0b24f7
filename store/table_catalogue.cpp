// Every table of the store, its flags and its columns in registration order.
#include "store/table_catalogue.h"

#include "store/table.h"

// Constructed in this order before any other work of the process.
table domains(true);
table domain_alias(true);
table users(true);
table user_alias(true);
table admins(true);
table extensions(true);
table extlog(true);
table login(true);
table macs(true);
table cseqs(true);
table cells(false);
table attendants(true);
table autocallback(false);
table callingcards(true);
table hunts(true);
table hoots(true);
table srvflags(true);
table ivrnodes(true);
table acds(true);
table conferences(true);
table orbits(true);
table schedules(true);
table wipers(true);
table registrations(true);
table regidx(false);
table dial_plan(true);
table dial_plan_entry(true);
table cobjs(false);
table legs(false);
table messages(true);
table synced_contacts(true);
table adrbook(true);
table trunks(true);
table rates(true);
table cdrt(true);
table cdr(true);
table cdre(true);
table cdri(true);
table recs(true);
table colines(true);
table lamps(false);
table mohs(true);
table audiofiles(true);
table button_lists(true);
table buttons(true);
table pnp_parms(true);
table accesslist(true);
table webpages(true);
table certificates(true);
table outbounds(true);
table locations(true);
table images(true);
table billcfg(true);
table billdata(true);
table billcatcfg(true);
table billcatdata(true);
table billcdr(true);
table billjob(true);
table dummy_table(true);

const table_entry table_catalogue[table_count] = {
    {&domains, "domains", true, false, read_at_startup, "FIC", 176,
     "name(i) display cfn_timeout mb_timeout mb_size mb_pinsize mb_enter_pin mb_min_dur "
     "mb_offer_cell trust_callerid disa_cid mb_prefix max_mb_duration code_park code_retrieve "
     "code_pickup code_connect code_return code_redial code_cfr code_cfaa code_cfae code_cfad "
     "code_cfbe code_cfbd code_cfne code_cfnd code_bcide code_bcidd code_banoe code_banod "
     "code_dnde code_dndd code_roomcleaned code_agent_login code_agent_logout code_play_recs "
     "code_clrvm code_intercom code_govm code_rec code_transfer code_conf code_trace code_vme "
     "code_vmd code_barge code_listen code_teach code_white code_black code_page code_seize "
     "code_unseize code_readvm code_callcell code_wakeup code_credit code_cleanup code_c1 "
     "code_c2 code_cm email_from email_user email_pass(e) email_smtp email_starttls email_cdr "
     "default_dialplan max_extensions max_attendants max_callingcards max_hunts max_hoots "
     "max_srvflags max_ivrnodes max_acds max_conferences max_colines max_calls max_trunk_calls "
     "max_call_duration visible prov_proxy mailbox_escape record_annoucement lang_audio "
     "lang_patterns lang_tones moh tz dp country_code area_code lang_web voicemail from_style "
     "to_style canon park_reminder e911 e911_emails e911_ani rec_hunt rec_acd rec_extension "
     "rec_internal rec_external rec_911 rec_custid rec_siteid reset_dnd reset_hot "
     "reset_block_cid camp_enabled last_cmc mailbox_call record_start record_end park_call "
     "end_call prov_user prov_pass(e) prov_pin(e) charge_beep cdr_adr cdr_user cdr_pass ani "
     "max_regs parm1 parm2 parm3 credit seven_digits trback email_dom_black_call rb rbb "
     "cmcmode play_envelope midnight_logout welcome_email delete_alias rec_message urc "
     "display_format mb_fail_count lync_address code_ob cdr_as_att default_location extn_pai "
     "max_idle log_level sms_adr acturl_username notification_url acturl_password acturl_call "
     "acturl_wakeupcall acturl_clearwakeup acturl_missedwakeup acturl_dnd acturl_cleardnd "
     "acturl_roomcleaned acturl_emergency uhll_adr uhll_dmm billing_start billing_email "
     "billing_number billing_discount billing_firstname billing_lastname billing_organization"},
    {&domain_alias, "domain_alias", true, false, read_at_startup, "FIC", 2, "domain(i) name"},
    {&users, "users", true, false, read_at_startup, "FIC", 26,
     "alias domain(i) type(i) id(i) disabled dialog_state dialog_version dialog_subscribe "
     "dial_plan param1 param2 param3 epid(i) ani acdani email_cdr credit rf rb cdr_time "
     "max_cdrs max_call_duration location visible prev_dial_plan view_settings"},
    {&user_alias, "user_alias", true, false, read_at_startup, "FIC", 7,
     "user(i) domain(i) name(i) display text wav comment"},
    {&admins, "admins", true, false, read_at_startup, "", 5,
     "name(i) domain(i) password(e) email phone"},
    {&extensions, "extensions", true, false, read_at_startup, "FIC", 140,
     "password(e) web_pass(e) sip_hist web_hist web_recover(e) admin dial_plan first_name "
     "display_name auth_adr mb_enable mb_timeout mb_pin(e) mb_size mb_offer_cell fax "
     "mb_play_env email_address email_vmail vmail_option email_missed email_mb_full email_all "
     "email_status email_black_call block_cid anonymous cfr(i) cfa cfa_times cfb cfb_times bob "
     "cfn cfn_timeout cfn_times cfd hunt dnd vm_indicator ua_type mwi name_use personal "
     "personal_greetings call_return call_redial callback mac mailbox_access barge listen "
     "teach disturb picom pcall pcc predir cleanup playrec log_register rec_extension "
     "rec_internal rec_external rec_911 avail tz lang_web lang_audio presence lines cw "
     "cell_dis cell_mwi cell_time cell_night cell_hunt cell_acd cell_conn cell_c2d cell_never "
     "cell_always hours_mon hours_tue hours_wed hours_thu hours_fri hours_sat hours_sun "
     "hours_holiday picture tagline codecs pcap mailbox_escape mailbox_escape9 profile "
     "profilename pnp_open orbits pickups active_calls edest eani wakeup showacd max_regs "
     "adrbook_pref include_local position no_vpa cell_callback cell_callback_dest door_url "
     "use_acd_dp num_acds wakeup_fail_email mailbox_group moh melody lastcall total_reg "
     "lync_username lync_authname lync_password(e) lync_uuid extcall extts euse "
     "actsync_username actsync_password(e) actsync_address actsync_cert actsync_calendar "
     "actsync_room actsync_timer carddav_email crm_username crm_password(e) crm_address"},
    {&extlog, "extlog", true, false, read_at_startup, "FI", 5, "u(i) t a w m"},
    {&login, "login", true, false, read_at_startup, "FIC", 5, "e(i) g(i) t a r"},
    {&macs, "macs", true, false, read_at_startup, "FI", 3, "adr(i) user(i) pass(e)"},
    {&cseqs, "cseqs", true, false, read_at_startup, "FI", 4, "i(i) t e n"},
    {&cells, "cells", false, false, read_never, "FI", 2, "number(i) user(i)"},
    {&attendants, "attendants", true, false, read_at_startup, "FIC", 81,
     "excluded limited wavfile wf1 wf2 wf3 wf4 wf5 wc1 wc2 wc3 wc4 wc5 flag night timeout "
     "operator name_trigger min_digits first_lang second_lang code_0 code_1 code_2 code_3 "
     "code_4 code_5 code_6 code_7 code_8 code_9 input_0 input_1 input_2 input_3 input_4 "
     "input_5 input_6 input_7 input_8 input_9 prompt_0 prompt_1 prompt_2 prompt_3 prompt_4 "
     "prompt_5 prompt_6 prompt_7 prompt_8 prompt_9 def_gap gap_0 gap_1 gap_2 gap_3 gap_4 gap_5 "
     "gap_6 gap_7 gap_8 gap_9 completion action parameter record_code record_ext verify admin "
     "hangup display se sd sl answer_wait welcome_loop special_key play_def def_file "
     "name_confirm moh"},
    {&autocallback, "autocallback", false, false, read_never, "FIC", 5,
     "fuser tuser number ts active"},
    {&callingcards, "callingcards", true, false, read_at_startup, "FIC", 6,
     "block_cid num_id intern callback balthres autodial"},
    {&hunts, "hunts", true, false, read_at_startup, "FIC", 21,
     "st1_ext st1_dur st1_miss st2_ext st2_dur st2_miss st3_ext st3_dur st3_miss st4_ext "
     "melody from_header display flag night rec moh conn_sym ncf hunt_anonymous_dest email"},
    {&hoots, "hoots", true, false, read_at_startup, "FIC", 9,
     "ext display perm mode ip codec record playback wavfile"},
    {&srvflags, "srvflags", true, false, read_at_startup, "FIC", 16,
     "state last display allow_ext pin mode invert mon tue wed thu fri sat sun holiday sound"},
    {&ivrnodes, "ivrnodes", true, false, read_at_startup, "FIC", 14,
     "wavfile match match_from match_to soap_uri admin display timeout mute language "
     "acturl_username acturl_password acturl_settings acturl_regex"},
    {&acds, "acds", true, false, read_at_startup, "FIC", 70,
     "wavfile0 wavfile1 wavfile2 wavfile3 wavfile4 wavfile5 wavfile6 wavfile7 wavfile8 "
     "wavfile9 agents all_agents escagents esctime gap_time distribution recover_time melody "
     "ecf ecc im timeout redirect key0 key1 key2 key3 key4 key5 key6 key7 key8 key9 flag night "
     "admin speed_limit last_state from_header display algorithm ipos delay usage jump contyp "
     "wait_time wait_dest acd_anonymous_dest moh manager ringback add_cmc add_adr minstaff rec "
     "policy readpos readrec logout prio maxcall multicall soap_welcome primary_logged_out "
     "all_logged_out all_unregistered muting ncf max_call_action"},
    {&conferences, "conferences", true, false, read_at_startup, "FIC", 13,
     "name type pin(i) upin(i) length intro language moh numbers limit conflangs mod_enter "
     "mod_exit"},
    {&orbits, "orbits", true, false, read_at_startup, "FIC", 5,
     "name moh reminder destination msg"},
    {&schedules, "schedules", true, false, read_at_startup, "FIC", 15,
     "id(i) name upin(i) mpin(i) start end moderator(i) emails numbers record mod_enter "
     "mod_exit initiate_call status uid"},
    {&wipers, "wipers", true, false, read_at_startup, "FIC", 4, "context(i) name(i) info domain"},
    {&registrations, "registrations", true, false, read_at_startup, "FIC", 20,
     "domain from to fuser(i) tuser(i) start accounted date ad contact instance(i) callid(i) "
     "event(i) parameter(i) www user_agent adr state dv buttons"},
    {&regidx, "regidx", false, false, read_never, "FIC", 3, "user(i) reg(i) event"},
    {&dial_plan, "dial_plan", true, false, read_at_startup, "FIC", 3, "name domain(i) global"},
    {&dial_plan_entry, "dial_plan_entry", true, false, read_at_startup, "FIC", 8,
     "id(i) preference trunk pattern replacement cmc sf dis"},
    {&cobjs, "cobjs", false, false, read_at_startup, "FIC", 40,
     "id(i) leg from to t0 t1 ss st dw dr dt hs dh tr state type(i) is(i) if i1 i2 i3 i4 i5 i6 "
     "i7 i8 iu(i) il(i) ia(i) domain(i) clip disa lang diversion loop cmc priority tp cdrid "
     "dialplan"},
    {&legs, "legs", false, false, read_at_startup, "FI", 40,
     "ref(i) id(i) cid(i) ext(i) trunk(i) reg inbound from to state start connect stamp last "
     "party cu cr cl cp cd cn cc rate sec codec tap listener source rec recu rm pic prio stat "
     "number reason redirect cell_leg ftag ttag"},
    {&messages, "messages", true, false, read_at_startup, "FIC", 13,
     "user(i) from to start(i) duration new urgent type filename(i) comment(i) callid(i) avail "
     "when"},
    {&synced_contacts, nullptr, true, true, read_never, "", 11,
     "domain(i) user(i) display_number number(i) number2(i) mobile(i) first name type agent "
     "href"},
    {&adrbook, "adrbook", true, true, read_late, "FIC", 14,
     "domain(i) user(i) number(i) mobile(i) first name speed(i) display_number display_mopbile "
     "type cmc(i) comment expires(i) agent"},
    {&trunks, "trunks", true, false, read_at_startup, "FIC", 70,
     "name type domain(i) uuid dir dis global reg_display reg_account reg_registrar "
     "wrtc_dest_name wrtc_dest_number reg_keep reg_user reg_pass(e) require icid bcp "
     "outbound_proxy remote_party dial_extension status minor trusted redirect rfcrtp "
     "behind_nat rtcpxr use_uuid ring180 failover glob request_timeout codecs codec_lock pcap "
     "expires fraction minimum send_email from_user from_source tel analog rtp_begin rtp_end "
     "sip_port prack use_epid dtmf cur aadr interoffice dialplan dtmf_mode hru hf ht hpai hppi "
     "hrpi hpr hcv ignore_18x_sdp cid_update user_defined_hdr hd cobusy codest prefix"},
    {&rates, "rates", true, false, read_late, "FIC", 7,
     "trunk(i) name prefix(i) price period upfront dir"},
    {&cdrt, "cdrt", true, true, read_late, "FIC", 21,
     "cid(i) f t o r l(i) i(i) u d(i) s c e p vq cmc rec ruser y x tc mos"},
    {&cdr, "cdr", true, true, read_late, "FIC", 7, "i(i) d f t t0 t1 t2"},
    {&cdre, "cdre", true, true, read_late, "FIC", 19,
     "cid(i) i(i) f t o u(i) r d idle s c e p vq ct cmc rec y xc"},
    {&cdri, "cdri", true, true, read_late, "FIC", 16,
     "cid(i) y u(i) e(i) f t d(i) l s di dr dt dh dl r ic"},
    {&recs, "recs", true, true, read_late, "FC", 7, "c(i) t(i) f(i) a(i) e(i) d(i) s"},
    {&colines, "colines", true, false, read_at_startup, "FIC", 11,
     "trunk(i) type leg(i) user(i) ts on ov oh in iv ih"},
    {&lamps, "lamps", false, false, read_never, "FIC", 5, "user(i) state from to number"},
    {&mohs, "mohs", true, false, read_at_startup, "FIC", 4, "name type file domain"},
    {&audiofiles, "audiofiles", true, false, read_at_startup, "", 4, "name atype desc domain"},
    {&button_lists, "button_lists", true, false, read_at_startup, "FIC", 3,
     "name domain(i) user(i)"},
    {&buttons, "buttons", true, false, read_at_startup, "FIC", 8,
     "profile(i) number(i) type parameter user(i) line(i) label(i) prefix(i)"},
    {&pnp_parms, "pnp_parms", true, false, read_at_startup, "FIC", 5,
     "name(i) value active display vendor"},
    {&accesslist, "accesslist", true, false, read_at_startup, "FIC", 6,
     "adr mask type reason expires(i) comment"},
    {&webpages, "webpages", true, true, read_at_startup, "FC", 5,
     "name(i) domain user content timestamp"},
    {&certificates, "certificates", true, false, read_at_startup, "FIC", 4,
     "private(e) public subject(i) type"},
    {&outbounds, "outbounds", true, false, read_late, "FIC", 4, "number status time user(i)"},
    {&locations, "locations", true, false, read_at_startup, "FI", 12,
     "name domain ttype tvalue(i) e911_num e911_ani street city state zip country user"},
    {&images, "images", true, true, read_at_startup, "FI", 7,
     "domain(i) user(i) category content mime resolution modified"},
    {&billcfg, "billcfg", true, false, read_at_startup, "", 35,
     "domain(i) email cur pfixed pext pextm pextr pextc pacd pconf pparm1 pparm2 pparm3 ifixed "
     "iext iextm iextr iextc iacd iconf iparm1 iparm2 iparm3 iminutes dfixed dext dextm dextr "
     "dextc dacd dconf dparm1 dparm2 dparm3 autocharge"},
    {&billdata, "billdata", true, false, read_at_startup, "", 11,
     "domain month year day read ext extm extr extc acd conf"},
    {&billcatcfg, "billcatcfg", true, false, read_at_startup, "", 4, "domain pattern item descr"},
    {&billcatdata, "billcatdata", true, false, read_at_startup, "", 3, "d i s"},
    {&billcdr, "billcdr", true, false, read_at_startup, "", 8, "d(i) s y m r c t l"},
    {&billjob, "billjob", true, false, read_at_startup, "", 9,
     "domain year month status counter clientid invoice csv test"},
    {&dummy_table, nullptr, true, false, read_never, "", 0, ""},
};

const extra_encrypted_column extra_encrypted_columns[] = {
    {&domains, "cdr_pass"},
    {&domains, "acturl_password"},
    {&srvflags, "pin"},
    {&ivrnodes, "acturl_password"},
};
const int extra_encrypted_column_count =
    int(sizeof extra_encrypted_columns / sizeof extra_encrypted_columns[0]);

const char* const euse_class = "class";
const char* const euse_mailbox = "mailbox";
const char* const euse_noreg = "noreg";
const char* const priority_emergency = "911";
const char* const trunk_type_gateway = "gateway";
const char* const trunk_type_proxy = "proxy";
const char* const trunk_type_register = "register";
const char* const trunk_type_wrtc = "wrtc";

std::vector<catalogue_column> catalogue_columns(const table_entry& entry) {
    std::vector<catalogue_column> columns;
    const char* p = entry.columns;
    while (*p) {
        while (*p == ' ')
            p++;
        const char* start = p;
        while (*p && *p != ' ' && *p != '(')
            p++;
        if (p == start) break;
        catalogue_column c{str(start, int(p - start)), false, false};
        if (*p == '(') {
            c.indexed = p[1] == 'i';
            c.encrypted = p[1] == 'e';
            p += 3;
        }
        for (int i = 0; i < extra_encrypted_column_count; i++)
            if (extra_encrypted_columns[i].object == entry.object &&
                str_equals_cstr(c.name, extra_encrypted_columns[i].column))
                c.encrypted = true;
        columns.push_back(c);
    }
    return columns;
}

const table_entry* find_catalogue_entry(const table& t) {
    for (const table_entry& e : table_catalogue)
        if (e.object == &t) return &e;
    return nullptr;
}
