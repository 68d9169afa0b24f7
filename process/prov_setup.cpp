// Start-up reading of the provisioning descriptions.
#include "process/prov_setup.h"

#include "base/files.h"
#include "provisioning/pnp_definitions.h"
#include "sip/registrar/pnp_answer.h"
#include "store/settings_registry.h"

void publish_pnp_definitions() {
    srv_pnp_definition_map copy;
    for (const auto& [name, d] : pnp_definitions)
        copy[name] = {d.pnp_vendor, d.pnp_model, d.pnp_version, d.pnp_url, d.pnp_content_type};
    srv_set_pnp_definitions(copy);
}

void load_provisioning_descriptions() {
    load_pnp_xml(load_text_file(read_setting("pnp_description")));
    publish_pnp_definitions();
}
