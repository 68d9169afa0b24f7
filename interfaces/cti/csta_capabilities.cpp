// CSTA capabilities and device information: the switching function's
// capabilities, the supported features, a device's logical information
// (its registrations) and the empty device snapshot.
#include "accounts/account_names.h"
#include "base/format.h"
#include "calls/registration_list.h"
#include "interfaces/cti/csta_dispatch.h"
#include "interfaces/cti/csta_messages.h"
#include "interfaces/cti/csta_monitors.h"
#include "interfaces/cti/csta_namespaces.h"
#include "interfaces/cti/csta_sessions.h"
#include "store/table.h"
#include "store/table_catalogue.h"

#define LOWER_DECLARATION "<?xml version=\"1.0\" encoding=\"utf-8\"?>"

void csta_get_switching_function_caps(const str& header, const str&, str& answer,
                                      csta_request_extra&) {
    static const char* const text = CSTA_XML_DECLARATION
        "<GetSwitchingFunctionCapsResponse xmlns=\"" CSTA_NS323_ED4
        "\">"
        "<switchingSubDomainName>CtiServer</switchingSubDomainName>"
        "<manufacturerName>Zembrak</manufacturerName>"
        "<profiles><basicTelephonyProfile>true</basicTelephonyProfile></profiles>"
        "<deviceIDFormat/><swDomainFeatures/><swAppearanceAddressability/><swAppearanceTypes/>"
        "<ignoreUnsupportedParameters>ignoreParameters</ignoreUnsupportedParameters>"
        "<connectionView>fixed</connectionView>"
        "<maxLengthParameters><accountInfo>128</accountInfo><authCode>128</authCode>"
        "<agentID>128</agentID><agentPassword>128</agentPassword>"
        "<callIDInConnectionID>128</callIDInConnectionID><correlatorData>128</correlatorData>"
        "<privateData>128</privateData><deviceIdentifiers>128</deviceIdentifiers>"
        "<userData>128</userData><buttonLabel>128</buttonLabel><lampLabel>128</lampLabel>"
        "<charactersToSend>128</charactersToSend></maxLengthParameters>"
        "</GetSwitchingFunctionCapsResponse>";
    answer = csta_frame(csta_invoke_id(header), str(text));
}

void csta_get_csta_features(const str& header, const str&, str& answer, csta_request_extra&) {
    static const char* const text = CSTA_XML_DECLARATION
        "<GetCSTAFeaturesResponse xmlns=\"" CSTA_NS354 "\" xmlns:xsi=\"" CSTA_NS_XSI
        "\"><supportedServices>"
        "<capExchangeServList><getSwitchingFunctionCaps/><getSwitchingFunctionDevices/>"
        "</capExchangeServList>"
        "<systemStatServList><requestSystemStatus/><systemStatus/></systemStatServList>"
        "<monitoringServList><monitorStart/><monitorStop/></monitoringServList>"
        "<snapshotServList><snapshotDevice/></snapshotServList>"
        "<callControlServList><answerCall/><clearConnection/><deflectCall/><holdCall/>"
        "<makeCall/><retrieveCall/><singleStepTransfer/></callControlServList>"
        "</supportedServices><supportedEvents><callControlEvtsList><connectionCleared/>"
        "<delivered/><diverted/><established/><failed/><held/><netwReached/><retrieved/>"
        "<serviceInitiated/><transferred/></callControlEvtsList></supportedEvents>"
        "</GetCSTAFeaturesResponse>";
    answer = csta_frame(csta_invoke_id(header), str(text));
}

void csta_snapshot_device(const str& header, const str&, str& answer, csta_request_extra&) {
    answer = csta_frame(csta_invoke_id(header),
                        str(LOWER_DECLARATION "<SnapshotDeviceResponse xmlns=\"" CSTA_NS323_ED4
                                              "\"><crossRefIDorSnapshotData><snapshotData />"
                                              "</crossRefIDorSnapshotData>"
                                              "</SnapshotDeviceResponse>"));
}

void csta_get_logical_device_information(const str& header, const str& content, str& answer,
                                         csta_request_extra& extra) {
    str device = csta_read_element(content, "device");
    const char* error = "";
    int account = csta_check_device(*extra.session, device, error);
    if (*error) {
        answer = csta_error_reply(header, error);
        return;
    }
    str address = get_account_address(account);
    str list;
    bool any = false, addressable = false;
    for (int32_t binding : get_valid_registrations(account, str())) {
        any = true;
        str instance = get(registrations, binding, "instance");
        if (str_is_empty(instance)) {
            str_append(list, str_format("<deviceID>%m</deviceID>", address));
            continue;
        }
        addressable = true;
        int n = str_length(instance);
        str uuid = n > 11 ? str_substr(instance, 10, n - 11) : str();
        str_append(list, str_format("<deviceID>%m;instance=%m</deviceID>", address, uuid));
    }
    str xml = str_format(
        LOWER_DECLARATION
        "<GetLogicalDeviceInformationResponse xmlns=\"" CSTA_NS323_ED4
        "\">  "
        "<deviceCategory>station</deviceCategory><hasPhysicalElement>%S</hasPhysicalElement>"
        "<logDevServList><callControlServList><acceptCall /><alternateCall /><answerCall />"
        "<callBack /><clearConnection /><consultationCall /><holdCall /><makeCall />"
        "<reconnectCall /><retrieveCall /></callControlServList><callAssociatedServList>"
        "</callAssociatedServList><logicalServList><getDoNotDisturb /><getForwarding />"
        "<setDoNotDisturb /><setForwarding /></logicalServList></logDevServList>"
        "<logDevEvtsList><callControlEvtsList><connectionCleared /><delivered /><established />"
        "<held /><offered /><originated /><serviceInitiated /></callControlEvtsList>"
        "<callAssociatedEvtsList></callAssociatedEvtsList><logicalEvtsList><doNotDisturb />"
        "<forwarding /></logicalEvtsList></logDevEvtsList><deviceMaintEvtsList><backInService />"
        "<outOfService /></deviceMaintEvtsList><otherPhysicalDeviceList>%s"
        "</otherPhysicalDeviceList><appearanceAddressable>%S</appearanceAddressable>"
        "<appearanceType>selectedStandard</appearanceType>"
        "</GetLogicalDeviceInformationResponse>",
        any ? "true" : "false", list, addressable ? "true" : "false");
    answer = csta_frame(csta_invoke_id(header), xml);
}
