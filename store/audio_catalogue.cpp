// Music on hold of a domain, and the scan of the installed audio languages
// and of the optional prompts of each.
#include "store/audio_catalogue.h"

#include <iterator>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/text_utils.h"
#include "store/row_query.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// The optional prompts: auto-attendant choices, then mailbox menu prompts.
const char* const audio_prompt_catalogue[audio_prompt_count] = {"aa_sales",
                                                                "aa_support",
                                                                "aa_accounting",
                                                                "aa_investor",
                                                                "aa_public",
                                                                "aa_complain",
                                                                "aa_marketing",
                                                                "aa_procurement",
                                                                "aa_repair",
                                                                "aa_legal",
                                                                "aa_reservations",
                                                                "aa_laundry",
                                                                "aa_housekeep",
                                                                "aa_reception",
                                                                "aa_roomservice",
                                                                "aa_frontdesk",
                                                                "aa_operator",
                                                                "aa_customer",
                                                                "aa_valet",
                                                                "aa_fitness",
                                                                "aa_healthclub",
                                                                "aa_bar",
                                                                "aa_medical",
                                                                "aa_restaurant",
                                                                "aa_airline",
                                                                "aa_bus",
                                                                "aa_shuttle",
                                                                "aa_golf",
                                                                "aa_tour",
                                                                "aa_businesscenter",
                                                                "aa_store",
                                                                "aa_massage",
                                                                "aa_luggage",
                                                                "aa_concierge",
                                                                "aa_bell_captain",
                                                                "aa_voicemail",
                                                                "aa_checkout",
                                                                "aa_intcall",
                                                                "aa_emergency",
                                                                "aa_wakeup",
                                                                "aa_toroom",
                                                                "aa_other_inquiries",
                                                                "aa_accounts_payable",
                                                                "aa_accounts_receivables",
                                                                "aa_bistro_division",
                                                                "aa_branch_manager",
                                                                "aa_equipment",
                                                                "aa_food_service_manager",
                                                                "aa_not_existing_customer",
                                                                "aa_office_closed",
                                                                "aa_place_order",
                                                                "aa_please_note_options",
                                                                "aa_receiving",
                                                                "aa_receptionist",
                                                                "aa_service_call",
                                                                "aa_shipping",
                                                                "aa_tech_support",
                                                                "aa_warehouse",
                                                                "aa_shipping_receiving",
                                                                "aa_business_operation",
                                                                "aa_business_dev",
                                                                "aa_procurement2",
                                                                "aa_std_practices",
                                                                "aa_hr",
                                                                "aa_president_office",
                                                                "aa_national_account",
                                                                "aa_ap_national_account",
                                                                "aa_for_english",
                                                                "aa_continue_english",
                                                                "aa_for_french",
                                                                "aa_setup_new_account",
                                                                "aa_sales_division",
                                                                "aa_retail_division",
                                                                "aa_holiday",
                                                                "aa_office_hours",
                                                                "aa_welcome_1",
                                                                "aa_welcome_2",
                                                                "aa_welcome_3",
                                                                "aa_welcome_4",
                                                                "aa_welcome_5",
                                                                "aa_coffee_operation",
                                                                "aa_business_dev_national_account",
                                                                "aa_talent_dev",
                                                                "aa_hr_inquiries",
                                                                "aa_national_account_billing",
                                                                "aa_for_previous_menu",
                                                                "aa_welcome_voicemail",
                                                                "aa_national_procurement",
                                                                "aa_more_info",
                                                                "aa_other_sales_inquiries",
                                                                "aa_payroll_benefit",
                                                                "mb_to_move2",
                                                                "mb_enter_choice2",
                                                                "mb_saved2",
                                                                "mb_to_mark_urgent",
                                                                "mb_to_mark_private"};

std::set<str, str_less_fn> installed_prompts;

namespace {

// Whether a file can be read and is not empty; unreadable files are skipped
// without a message. The prompts are not read whole just to be found.
bool has_content(const str& path) {
    return file_exists(path) && !is_directory(path);
}

}  // namespace

str format_moh_source(const str& type, const str& file) {
    if (str_equals_cstr(type, "wavein")) return str("wavein");
    if (str_equals_cstr(type, "rtp")) return str_format("rtp:%s", file);
    return str_format("%s:%s", type, file);
}

str get_moh_source(int domain_id) {
    int32_t m = str_to_int(get(domains, domain_id, "moh"));
    if (row_exists(mohs, m)) {
        str owner = get(mohs, m, "domain");
        if (str_is_empty(owner) || str_to_int(owner) == domain_id)
            return format_moh_source(get(mohs, m, "type"), get(mohs, m, "file"));
    }
    int32_t shared = find_row(mohs, str("domain"), str());
    if (shared) return format_moh_source(get(mohs, shared, "type"), get(mohs, shared, "file"));
    return str("moh.wav");
}

void scan_audio_languages() {
    std::vector<dir_entry> entries;
    list_directory(entries, str("."));
    str tones, audio;
    for (const dir_entry& e : entries) {
        if (!e.is_dir || str_length(e.name) < 6) continue;
        if (!str_equals_cstr(str_left(e.name, 6), "audio_")) continue;
        if (str_equals_cstr(e.name, "audio_upload")) continue;
        str language = str_from(e.name, 6);
        if (str_equals_cstr(language, "moh")) continue;
        if (has_content(str_format("%s/ringback.wav", e.name))) {
            if (!str_is_empty(tones)) str_append(tones, str_space);
            str_append(tones, language);
        }
        if (has_content(str_format("%s/bi_1.wav", e.name))) {
            if (!str_is_empty(audio)) str_append(audio, str_space);
            str_append(audio, language);
            scan_audio_prompts(language);
        }
    }
    // Stored directly: no side effect, no save, nothing forwarded.
    if (!str_is_empty(tones)) registry.values[slot_languages_tones] = tones;
    if (!str_is_empty(audio)) registry.values[slot_languages_audio] = audio;
}

void scan_audio_prompts(const str& language) {
    for (const char* name : audio_prompt_catalogue)
        add_audio_prompt(str(name), language);
}

void add_audio_prompt(const str& name, const str& language) {
    str path = str_format("audio_%s/%s.wav", language, name);
    if (has_content(path)) installed_prompts.insert(path);
}

bool has_audio_prompt(const str& reference, const str& language) {
    // The second "/"-separated part up to its first "."; runs of "/" count
    // as one and a leading "/" is skipped.
    str name = reference;
    str_list parts = split_to_list(reference, '/');
    if (parts.size() >= 2) name = str_field(*std::next(parts.begin()), 0, '.');
    return installed_prompts.count(str_format("audio_%s/%s.wav", language, name)) > 0;
}
